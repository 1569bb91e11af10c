// p3_selfcheck_client against stand-in servers: shell scripts that swallow the
// requests and answer with bytes chosen here, right or wrong.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "process.hpp"

namespace {

using namespace cli_test;
using wire::Reply;

// Path of the client under test, fixed at build time.
const std::string client = P3_SELFCHECK_CLIENT_PATH;

// Writes a server that reads all its input, then prints `replies` and exits with `status`.
std::string standInServer(const std::string& name, const std::string& replies, int status) {
    // One file pair per case name, so the cases in a loop do not overwrite each other's scripts.
    const std::string base = testing::TempDir() + "p3_client_test_" + name;
    std::ofstream(base + ".bin", std::ios::binary) << replies;
    {
        std::ofstream script(base + ".sh");
        // The script drains its standard input first, so the client's requests go into a live
        // reader, then replays the chosen bytes verbatim and exits with the chosen status.
        script << "#!/bin/sh\ncat >/dev/null\ncat '" << base << ".bin'\nexit " << status << "\n";
    }
    EXPECT_EQ(::chmod((base + ".sh").c_str(), 0755), 0);
    return base + ".sh";
}

// Frames a Reply as a message: tag, body length, body.
std::string bytes(const Reply& reply) { return wire::message(reply.tag, reply.body); }

TEST(Client, runJudgesTheResultsReplyAgainstTheRegisteredNamesAndTheIndexAskedFor) {
    // Every case but one starts from a hello and a registry of two names, so indexes 0 and 1 are
    // valid and 2 is not.
    const std::string start = bytes(wire::hello("stand-in 1")) + bytes(wire::testMetadata({"m.first", "m.second"}));
    struct Case {
        const char* name;
        const char* index;
        std::string replies;
        int server_status;
        int status;
        std::string out;
        std::string err;  // a part of the one line expected on standard error, or "" for none
    };
    // Malformed cases by size: a test_results message is 8 header bytes plus a 12-byte body, so
    // cutting it at 15 ends inside the body; two u32s give an 8-byte body where 12 are needed; the
    // metadata body claims one name of 9 bytes but holds only "abc".
    const Case cases[] = {
        {"passed", "1", start + bytes(wire::testResults(1, 0, 0)), 0, 0, "m.second: OK, 0 errors logged\n", ""},
        {"skipped", "0", start + bytes(wire::testResults(0, wire::flag_skipped, 0)), 0, 77,
         "m.first: SKIP, 0 errors logged\n", ""},
        {"failed, leaked and logged", "0",
         start + bytes(wire::testResults(0, wire::flag_failed | wire::flag_leaked, 3)), 0, 1,
         "m.first: FAIL, leaked memory, 3 errors logged\n", ""},
        {"reply for another check", "0", start + bytes(wire::testResults(1, 0, 0)), 0, 1, "",
         "test_results reply for check 1, but check 0 was asked for"},
        {"reply for a check outside the registry", "1", start + bytes(wire::testResults(2, 0, 0)), 0, 1, "",
         "test_results reply for check 2, but the server registers 2 checks"},
        {"index outside the registry", "2", start, 1, 1, "", "INDEX 2 is out of range"},
        {"no results reply", "0", start, 0, 1, "", "did not answer as expected"},
        {"results reply torn", "0", start + bytes(wire::testResults(0, 0, 0)).substr(0, 15), 0, 1, "",
         "ends inside a reply"},
        {"results body too short", "0", start + wire::message(wire::reply_test_results, wire::u32(0) + wire::u32(0)), 0,
         1, "", "malformed reply"},
        {"name longer than the metadata body", "0",
         bytes(wire::hello("x")) + wire::message(wire::reply_test_metadata, wire::u32(1) + wire::u32(9) + "abc"), 0, 1,
         "", "malformed reply"},
        {"server failed after answering", "0", start + bytes(wire::testResults(0, 0, 0)), 1, 1, "",
         "did not answer as expected (status 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string server = standInServer(std::to_string(&c - cases), c.replies, c.server_status);
        const ProcessResult result = runProcess(client, {server, "--run", c.index}, "");
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, c.status);
        EXPECT_EQ(result.out, c.out);
        if (c.err.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            // rfind with position 0 tests that the text starts with the program's prefix.
            EXPECT_EQ(result.err.rfind("p3_selfcheck_client: ", 0), 0u) << result.err;
            EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
            // Together with the ends_with check, the diagnostic must be exactly one complete line.
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            EXPECT_TRUE(result.err.ends_with('\n')) << result.err;
        }
    }
}

TEST(Client, listsTheRegisteredNamesOfTheRealExecutable) {
    // The names in run order, as the expected report has them: "{k}/{N} {name}...OK".
    std::ifstream report(P3_EXPECTED_REPORT);
    std::string names;
    for (std::string line; std::getline(report, line);) {
        if (!line.ends_with("...OK")) continue;
        // Keeps what lies between the first space and the trailing "...OK": for "3/12 m.x...OK"
        // (13 chars, space at 4) the length is 13 - 4 - 1 - 5 = 3, giving "m.x".
        names += line.substr(line.find(' ') + 1, line.size() - line.find(' ') - 1 - 5) + "\n";
    }
    // Guards against an unreadable or reformatted report making both sides empty and the
    // comparison pass vacuously.
    ASSERT_FALSE(names.empty());
    const ProcessResult result = runProcess(client, {P3_SELFCHECK_PATH, "--list"}, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, names);
}

}  // namespace
