// The DOS runtime under DOSBox: the checks of runtime_check.cpp, the command line as DOS hands
// it over, and standard output's CR LF line ends in redirected output.
#include "dos_case.hpp"

#include "test_support.hpp"

namespace {

const bool registered = add_dos_cases({
    {"RUNTIME",
     [](dos_case_folder &f) {
         f.run(std::string(runtime_check) + "  one\tTWO  -k ");
         // The checks' own files are gone; the folder holds only what was there.
         f.write("KEEP.ME", "x");
     },
     [](const dos_case_folder &f) {
         const dos_outcome &r = f.results[0];
         EXPECT_EQ(r.status, 0);
         std::string text = dos_text(r.raw);
         EXPECT_NE(text.find("arguments: 3[one][TWO][-k]\n"), std::string::npos) << text;
         EXPECT_EQ(text.find("FAIL"), std::string::npos) << text;
         // The last line, without a line end, was still in the buffer when main returned.
         const std::string last = "failures: 0\nend";
         ASSERT_GE(text.size(), last.size());
         EXPECT_EQ(text.substr(text.size() - last.size()), last);
         EXPECT_EQ(text.find("<LF without CR>"), std::string::npos) << text;
         EXPECT_EQ(f.listing(), std::vector<std::string>{"KEEP.ME"});
     }},
});

} // namespace
