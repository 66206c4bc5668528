@ Hand-written ARM routines of the runtime: ARMv4T, ARM state only (no Thumb, nothing of v5).
@ SubroutineAsm_portable.cpp holds the same routines in C++ for the host and as their reference.
@
@ NOTES
@ - AAPCS: arguments in r0-r3, r0-r3 and r12 free to use, return with bx lr.
@ - The memory routines are one loop each, one store (and for the copy one load) per element.
@   The count is counted down and tested at the top of the loop: subs sets carry exactly when the
@   count was not yet 0, so a count of 0 stores nothing and every store is conditional on carry.
@   The count is unsigned; no alignment handling, no return value.

    .syntax unified
    .arm
    .text

@ ---- Memory routines --------------------------------------------------------------------------

@ void PXR_Memory_Set_W(void *dest, uint32 value, uint32 count)
@   r0 = dest (4-byte aligned), advanced by 4 per word; r1 = value; r2 = words left
    .global PXR_Memory_Set_W
    .type   PXR_Memory_Set_W, %function
    .balign 4
PXR_Memory_Set_W:
1:  subs    r2, r2, #1
    strcs   r1, [r0], #4
    bcs     1b
    bx      lr
    .size   PXR_Memory_Set_W, . - PXR_Memory_Set_W

@ void PXR_Memory_Set_HW(void *dest, uint32 value, uint32 count)
@   r0 = dest (2-byte aligned), advanced by 2 per halfword; r1 = value, strh stores its low
@   16 bits; r2 = halfwords left
    .global PXR_Memory_Set_HW
    .type   PXR_Memory_Set_HW, %function
    .balign 4
PXR_Memory_Set_HW:
1:  subs    r2, r2, #1
    strhcs  r1, [r0], #2
    bcs     1b
    bx      lr
    .size   PXR_Memory_Set_HW, . - PXR_Memory_Set_HW

@ void PXR_Memory_Set(void *dest, uint32 value, uint32 count)
@   r0 = dest, advanced by 1 per byte; r1 = value, strb stores its low 8 bits; r2 = bytes left
    .global PXR_Memory_Set
    .type   PXR_Memory_Set, %function
    .balign 4
PXR_Memory_Set:
1:  subs    r2, r2, #1
    strbcs  r1, [r0], #1
    bcs     1b
    bx      lr
    .size   PXR_Memory_Set, . - PXR_Memory_Set

@ void PXR_Memory_Copy(void *dest, const void *src, uint32 count)
@   r0 = dest, r1 = src, both advanced by 1 per byte, lowest address first; r2 = bytes left;
@   r3 = the byte in flight. Each byte is loaded after the previous one is stored, so a copy onto
@   an overlapping area behaves exactly as the portable loop.
    .global PXR_Memory_Copy
    .type   PXR_Memory_Copy, %function
    .balign 4
PXR_Memory_Copy:
1:  subs    r2, r2, #1
    ldrbcs  r3, [r1], #1
    strbcs  r3, [r0], #1
    bcs     1b
    bx      lr
    .size   PXR_Memory_Copy, . - PXR_Memory_Copy

@ ---- Per-frame pixel routines -----------------------------------------------------------------
@ The frame compositing routines go here.
@
@ Blending the shown page of the overlay canvas into a camera frame, and the chroma mask. The C++
@ of SubroutineAsm_frame_portable.cpp is the reference: the bytes written here are the same for
@ every page, frame and factor.
@
@ NOTES
@ - Frame bytes are loaded and stored one at a time, so a frame needs no alignment; the page is
@   read one 32-bit word per pixel pair (4-byte aligned, pixel 2k in the low half).
@ - A pair whose two pixels are both transparent costs one load, one test and one branch that is
@   not taken: tst w, w, lsl #16 puts bit 31 AND bit 15 into N. The loop is unrolled 16 times.
@ - Two pixels are converted together in the two 16-bit halves (lanes) of one register: the left
@   pixel in the low lane. R, G and B lanes hold 8-bit values; each weighted sum plus a per-lane
@   bias lands in 0..65535 in both lanes, so the arithmetic, linear modulo 2^32, never lets one
@   lane disturb the other however the intermediate sums carry. The biases fold in the +128
@   rounding and the +16 or +128 offsets: Y = (sum + 0x1080) >> 8, U and V = (sum + 0x8080) >> 8.
@ - The pair's chroma is the mean of the two lanes' chroma bytes, each already shifted down.
@ - Weights and biases are reloaded with one ldm per group; nothing but r4-r11 needs saving.
@ - The frame colour of a transparent pixel next to an opaque one is derived from its luma and the
@   pair's chroma (scalar, clamped to 0..255) and put into its lane beside the canvas colour.

    .equ    YUV_Y0, 0
    .equ    YUV_U, 1
    .equ    YUV_Y1, 2
    .equ    YUV_V, 3
    .equ    FRAME_BYTES, 38400          @ 9600 pairs of 4 bytes, as many as a page has pixel pairs
    .equ    PAGE_BYTES, 38400
    .equ    MASK_LIMIT, 255 * 64

@ Clamp a scaled component: reg = reg >> 8 (flooring), then to 0..255.
.macro  clamp_component reg
    movs    \reg, \reg, asr #8
    movmi   \reg, #0
    cmp     \reg, #255
    movgt   \reg, #255
.endm

@ Colour of a frame pixel from its luma (r7) and the pair's chroma (pair at r3).
@   out: r7 = R, r9 = G, r11 = B (0..255); r4 -> the Y group of the constants
@   clobbers r5, r6, r8, r10
.macro  frame_colour
    ldrb    r5, [r3, #YUV_U]
    ldrb    r6, [r3, #YUV_V]
    sub     r5, r5, #128                @ du
    sub     r6, r6, #128                @ dv
    adr     r4, frame_consts
    ldmia   r4!, {r8, r9}               @ 298, -4640
    mla     r8, r7, r8, r9              @ C = 298 (y - 16) + 128
    ldmia   r4!, {r7, r9, r10, r11}     @ 409, -100, -208, 516
    mla     r7, r6, r7, r8              @ C + 409 dv
    mla     r9, r5, r9, r8              @ C - 100 du
    mla     r9, r6, r10, r9             @       - 208 dv
    mla     r11, r5, r11, r8            @ C + 516 du
    clamp_component r7
    clamp_component r9
    clamp_component r11
.endm

@ Y of both lanes into the pair: the low lane's into byte \low, the high lane's into byte \high.
@   in: r6, r7, r0 = R, G, B lanes; r8-r11 = Y weights and bias; r3 = pair
.macro  store_luma low, high
    mla     r11, r6, r8, r11
    mla     r11, r7, r9, r11
    mla     r11, r0, r10, r11
    mov     r5, r11, lsr #8
    strb    r5, [r3, #\low]
    mov     r5, r11, lsr #24
    strb    r5, [r3, #\high]
.endm

@ U and V of the pair (the mean of the lanes), then return.
@   in: r6, r7, r0 = lanes; r4 -> the U group of the constants; r3 = pair
.macro  store_chroma_and_return
    ldmia   r4!, {r5, r8, r9, r10, r11} @ 0x00FF00FF, U weights and bias
    mla     r11, r6, r8, r11
    mla     r11, r7, r9, r11
    mla     r11, r0, r10, r11
    and     r11, r5, r11, lsr #8        @ both lanes' U, one byte each
    add     r11, r11, r11, lsr #16      @ their sum in the low half
    mov     r11, r11, lsr #1
    strb    r11, [r3, #YUV_U]
    ldmia   r4, {r8, r9, r10, r11}      @ V weights and bias
    mla     r11, r6, r8, r11
    mla     r11, r7, r9, r11
    mla     r11, r0, r10, r11
    and     r11, r5, r11, lsr #8
    add     r11, r11, r11, lsr #16
    mov     r11, r11, lsr #1
    strb    r11, [r3, #YUV_V]
    mov     pc, lr
.endm

@ void Draw_2_Rgb_Pixel_On_Yuv(uint8 *yuv, const uint16_t *page)
@   r1 = page, advanced by 4 per pair; r2 = end of the page; r12 = frame - page - 4, so that the
@   pair of the word just loaded is at r1 + r12; r0 = the word (p0 low, p1 high)
    .global Draw_2_Rgb_Pixel_On_Yuv
    .type   Draw_2_Rgb_Pixel_On_Yuv, %function
    .balign 4
Draw_2_Rgb_Pixel_On_Yuv:
    stmfd   sp!, {r4-r11, lr}
    sub     r12, r0, r1
    sub     r12, r12, #4
    add     r2, r1, #PAGE_BYTES
1:
    .rept   16
    ldr     r0, [r1], #4
    tst     r0, r0, lsl #16             @ N: both pixels transparent
    blpl    pair_blend
    .endr
    cmp     r1, r2
    bne     1b
    ldmfd   sp!, {r4-r11, lr}
    bx      lr
    .size   Draw_2_Rgb_Pixel_On_Yuv, . - Draw_2_Rgb_Pixel_On_Yuv

@ One pair with at least one opaque pixel. Internal: r0 = word, r1 = page pointer past it,
@ r12 = pair - r1; keeps r1, r2 and r12; clobbers r0 and r3-r11; returns with mov pc, lr.
    .type   pair_blend, %function
    .balign 4
pair_blend:
    add     r3, r1, r12
    tst     r0, #0x8000
    tsteq   r0, #0x80000000
    bne     pair_mixed

@ Both pixels from the canvas. Internal: r0 = word (bits 15 and 31 ignored), r3 = pair.
pair_opaque:
    adr     r4, frame_consts_y
    ldmia   r4!, {r5, r8, r9, r10, r11} @ 0x00F800F8, Y weights and bias
    and     r6, r5, r0, lsr #7          @ R lanes: bits 10-14 and 26-30, times 8
    and     r7, r5, r0, lsr #2          @ G lanes
    and     r0, r5, r0, lsl #3          @ B lanes
pair_canvas_left:
    store_luma YUV_Y0, YUV_Y1
    store_chroma_and_return

pair_mixed:
    tst     r0, #0x8000
    bne     pair_left_from_frame

@ Left pixel from the canvas (low half of r0), right pixel from the frame. The frame colour goes
@ into the low lane and the canvas colour into the high one, so the lumas are stored swapped.
pair_right_from_frame:
    ldrb    r7, [r3, #YUV_Y1]
    frame_colour
    and     r10, r0, #0x7C00
    orr     r6, r7, r10, lsl #9
    and     r10, r0, #0x03E0
    orr     r7, r9, r10, lsl #14
    and     r10, r0, #0x001F
    orr     r0, r11, r10, lsl #19
    ldmia   r4!, {r5, r8, r9, r10, r11}
    store_luma YUV_Y1, YUV_Y0
    store_chroma_and_return

@ Left pixel from the frame, right pixel from the canvas (high half of r0).
pair_left_from_frame:
    ldrb    r7, [r3, #YUV_Y0]
    frame_colour
    and     r10, r0, #0x7C000000
    orr     r6, r7, r10, lsr #7
    and     r10, r0, #0x03E00000
    orr     r7, r9, r10, lsr #2
    and     r10, r0, #0x001F0000
    orr     r0, r11, r10, lsl #3
    ldmia   r4!, {r5, r8, r9, r10, r11}
    b       pair_canvas_left
    .size   pair_blend, . - pair_blend

@ Constants in the order the routines load them.
    .balign 4
frame_consts:
    .word   298, -4640, 409, -100, -208, 516
frame_consts_y:
    .word   0x00F800F8, 66, 129, 25, 0x10801080
    .word   0x00FF00FF, -38, -74, 112, 0x80808080
    .word   112, -94, -18, 0x80808080

@ void Draw_2_Rgb_Pixel_On_Yuv_0(uint8 *pair, const uint16_t *pixels)   both from the canvas
@ void Draw_2_Rgb_Pixel_On_Yuv_1(uint8 *pair, const uint16_t *pixels)   right from the frame
@ void Draw_2_Rgb_Pixel_On_Yuv_2(uint8 *pair, const uint16_t *pixels)   left from the frame
@   The compositor's pair routines with the calling convention: pixels 2-byte aligned.
.macro  pair_entry name, routine
    .global \name
    .type   \name, %function
    .balign 4
\name:
    stmfd   sp!, {r4-r11, lr}
    mov     r3, r0
    ldrh    r0, [r1]
    ldrh    r2, [r1, #2]
    orr     r0, r0, r2, lsl #16
    bl      \routine
    ldmfd   sp!, {r4-r11, lr}
    bx      lr
    .size   \name, . - \name
.endm
    pair_entry Draw_2_Rgb_Pixel_On_Yuv_0, pair_opaque
    pair_entry Draw_2_Rgb_Pixel_On_Yuv_1, pair_right_from_frame
    pair_entry Draw_2_Rgb_Pixel_On_Yuv_2, pair_left_from_frame

@ void PXR_Mask_YUV(uint8 *yuv, unsigned cb, unsigned cr)
@   r0 = frame, advanced by 64 per 16 pairs; r1 = Cb factor; r2 = Cr factor; r3 = end of the
@   frame; r12 = 255 * 64. Each chroma byte c becomes (c * factor) >> 6, or 255 when the signed
@   product exceeds 255 * 64; strb keeps the low 8 bits of the shifted product.
    .global PXR_Mask_YUV
    .type   PXR_Mask_YUV, %function
    .balign 4
PXR_Mask_YUV:
    stmfd   sp!, {r4, r5}
    add     r3, r0, #FRAME_BYTES
    mov     r12, #MASK_LIMIT
1:
    .irp    pair, 0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60
    ldrb    r4, [r0, #\pair + YUV_U]
    ldrb    r5, [r0, #\pair + YUV_V]
    mul     r4, r1, r4
    mul     r5, r2, r5
    cmp     r4, r12
    movgt   r4, r12
    cmp     r5, r12
    movgt   r5, r12
    mov     r4, r4, asr #6
    mov     r5, r5, asr #6
    strb    r4, [r0, #\pair + YUV_U]
    strb    r5, [r0, #\pair + YUV_V]
    .endr
    add     r0, r0, #64
    cmp     r0, r3
    bne     1b
    ldmfd   sp!, {r4, r5}
    bx      lr
    .size   PXR_Mask_YUV, . - PXR_Mask_YUV
