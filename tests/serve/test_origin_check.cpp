/*
 * Two tables of expectations: which Host and Origin pairs may open a connection, and which request
 * paths find an embedded page file. The host tests build the list of own hosts once and hand it to
 * the checks, so a pair is judged against that list and against each other. The file tests look up
 * paths and compare the returned pointers and content types.
 */
#include <gtest/gtest.h>

#include "origin_check.h"
#include "page_files.h"

namespace steerwell::sim {
namespace {

TEST(OriginCheck, OnlyThisServersHostAndPage) {
    const auto own = own_hosts("127.0.0.1", 8080);
    EXPECT_EQ(own, (std::vector<std::string>{"127.0.0.1:8080", "localhost:8080"}));
    struct Case {
        const char *host, *origin;
        bool ok;
    };
    // Both values being on the own list is not enough: the third row pairs two own hosts that
    // differ and is refused. The trailing slash and port 80801 begin with the accepted origin, so
    // they show that a prefix match would not do.
    const Case cases[] = {
        {"127.0.0.1:8080", "http://127.0.0.1:8080", true},
        {"localhost:8080", "http://localhost:8080", true},
        {"localhost:8080", "http://127.0.0.1:8080", false},  // the Origin names another host
        {"127.0.0.1:8080", "", false},
        {"127.0.0.1:8080", "null", false},
        {"127.0.0.1:8080", "https://127.0.0.1:8080", false},
        {"127.0.0.1:8080", "http://127.0.0.1:8080/", false},
        {"127.0.0.1:8080", "http://127.0.0.1:80801", false},
        {"127.0.0.1:8081", "http://127.0.0.1:8081", false},  // another port
        {"evil.example:8080", "http://evil.example:8080", false},  // a name rebound to this machine
        {"", "", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(upgrade_allowed(c.host, c.origin, own), c.ok) << c.host << " " << c.origin;
    }
    EXPECT_TRUE(host_allowed("localhost:8080", own));
    EXPECT_FALSE(host_allowed("evil.example:8080", own));
    EXPECT_EQ(own_hosts("192.168.1.5", 80), (std::vector<std::string>{"192.168.1.5:80"}));
    // An IPv6 address needs brackets, or its colons would run into the one before the port.
    EXPECT_EQ(own_hosts("::1", 80), (std::vector<std::string>{"[::1]:80", "localhost:80"}));
}

TEST(PageFiles, OnlyTheEmbeddedFiles) {
    const PageFile *index = find_page_file("/");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->path, "/index.html");
    EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
    // The query is ignored in the lookup, and the same entry comes back, not a copy.
    EXPECT_EQ(find_page_file("/index.html?reload=1"), index);
    ASSERT_NE(find_page_file("/page.js"), nullptr);
    EXPECT_EQ(find_page_file("/page.js")->content_type, "text/javascript; charset=utf-8");
    ASSERT_NE(find_page_file("/page.css"), nullptr);
    // Paths must match as a whole, with no cleaning up of dots, doubled slashes or a missing
    // leading slash.
    for (const char *other : {"/../index.html", "/page.js/", "//index.html", "/etc/passwd", "index.html", ""}) {
        EXPECT_EQ(find_page_file(other), nullptr) << other;
    }
    // A floor on the size catches a file that was embedded empty or cut short.
    for (const PageFile &f : page_files()) EXPECT_GT(f.bytes.size(), 100u) << f.path;
}

}  // namespace
}  // namespace steerwell::sim
