/* Known branches for the coverage and profile tests: the remote's key 64 picks the side. The
 * tests find the lines by the markers at their ends, never by number. */
unsigned read_status(void); /* start.S: GetCtrlStatus */

static volatile unsigned turns;

static void turn_left(void) {
    turns += 1; /* mark:left */
}

static void turn_right(void) {
    turns += 2; /* mark:right */
}

static unsigned square(unsigned n) {
    return n * n; /* mark:square */
}

void steer(void) {
    if (read_status() & (64u << 8)) /* mark:test */
        turn_left();                /* mark:call-left */
    else
        turn_right(); /* mark:call-right */
    for (unsigned i = 0; i < 3; ++i) turns += square(i); /* mark:loop */
}
