// The tool's report and the destination never share a file: a closed standard output must not
// let the destination take its number, and standard output redirected into the destination is
// refused before anything is joined. POSIX only: the standard output is set up as a POSIX shell
// leaves it, and what the tests read back from it is the text that POSIX writes.
#include "test_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using standard_streams = folder_test;

TEST_F(standard_streams, closed_output_is_not_taken_by_the_destination) {
    write_file(at("a"), "abc\r\n");
    write_file(at("b"), "\x1a");
    tool_result r = run_tool(dir, {"-d", "out", "a", "b"}, {.out = tool_output::closed});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(at("out")), "abc\r\n\x1a");
    EXPECT_FALSE(file_exists(at("a")));
}

TEST_F(standard_streams, output_redirected_into_the_destination_is_refused) {
    struct row {
        const char *what;
        std::vector<std::string> args;
        tool_output shell_opens; // how the shell opened out as standard output
        std::string kept;        // what the destination holds as the shell left it
    };
    const std::vector<row> rows = {
        {"> out", {"-d", "out", "a"}, tool_output::to_file, ""},
        {">> out with -k", {"-k", "-d", "out", "a"}, tool_output::appended, "old contents"},
        {">> out with -k alone", {"-k", "out", "a"}, tool_output::appended, "old contents"},
        {">> out", {"-d", "out", "a"}, tool_output::appended, "old contents"},
        {"1<> out", {"out", "a"}, tool_output::in_place, "old contents"},
        {"1<> out with -k", {"-k", "out", "a"}, tool_output::in_place, "old contents"},
        {"> ./out", {"-d", "./out", "a"}, tool_output::to_file, ""},
        {"/dev/stdout, >> out", {"/dev/stdout", "a"}, tool_output::appended, "old contents"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        write_file(at("a"), "the only copy");
        write_file(at("out"), "old contents");
        tool_result run = run_tool(dir, r.args, {.out = r.shell_opens, .out_file = at("out")});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(at("a")), "the only copy");
        // Refused before anything was written: not a joined byte, not even the report.
        EXPECT_EQ(read_file(at("out")), r.kept);
    }
}

TEST_F(standard_streams, output_into_a_pipe_that_is_the_destination_is_refused) {
    // The pipe would carry the report and the joined bytes mixed; a device such as the null
    // device takes any number of writers and is not refused.
    write_file(at("a"), "the only copy");
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    std::string through_pipe;
    std::thread reader([&] { through_pipe = read_file(at("pipe")); });
    tool_result run =
        run_tool(dir, {"pipe", "a"}, {.out = tool_output::to_file, .out_file = at("pipe")});
    reader.join();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(through_pipe, "");
    EXPECT_EQ(read_file(at("a")), "the only copy");

    run = run_tool(dir, {"/dev/null", "a"}, {.out = tool_output::discarded});
    EXPECT_EQ(run.status, 0);
}

} // namespace
