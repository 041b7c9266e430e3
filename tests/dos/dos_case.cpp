#include "dos_case.hpp"

#include <cstdlib>
#include <filesystem>

#include "test_support.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

std::vector<dos_case> &all_cases() {
    static std::vector<dos_case> cases;
    return cases;
}

// The session and every case's folder, made once for the whole suite.
struct suite_state {
    dos_session session;
    std::vector<dos_case_folder> folders;
    std::string trouble;
};

std::unique_ptr<suite_state> suite;

void copy_program(const dos_session &session, const char *file) {
    std::filesystem::copy_file(std::string(QUENDERLIN_DOS_BUILD) + "/" + file,
                               host_path(session, file));
}

} // namespace

// gtest names a failing case by this.
void PrintTo(const dos_case &c, std::ostream *out) {
    *out << c.name;
}

namespace {

class in_dosbox : public ::testing::TestWithParam<dos_case> {
  public:
    static void SetUpTestSuite() {
        suite = std::make_unique<suite_state>();
        suite->session = make_dos_session();
        for (const char *file : {"QUENDERL.EXE", "QSHORT.EXE", "QFULL.EXE", "QBADREAD.EXE",
                                 "QCALLS.EXE", "RTCHECK.EXE", "QTINY.EXE"}) {
            copy_program(suite->session, file);
        }
        suite->folders.reserve(all_cases().size());
        for (const dos_case &c : all_cases()) {
            suite->folders.push_back(dos_case_folder{&suite->session, c.name, {}, {}});
            std::filesystem::create_directory(host_path(suite->session, c.name));
            c.prepare(suite->folders.back());
        }
        std::vector<dos_outcome> outcomes = run_dos_session(suite->session, &suite->trouble);
        for (dos_case_folder &folder : suite->folders) {
            for (std::size_t run : folder.runs) {
                folder.results.push_back(outcomes[run]);
            }
        }
    }
    static void TearDownTestSuite() {
        // Kept for a look when something failed, or when asked to.
        if (!::testing::UnitTest::GetInstance()->Passed() || std::getenv("QUENDERLIN_KEEP")) {
            std::printf("DOS session kept in %s\n", suite->session.root.c_str());
        } else {
            remove_tree(suite->session.root);
        }
        suite.reset();
    }
};

// A case whose runs all finished is checked even when the session as a whole went wrong.
TEST_P(in_dosbox, checks) {
    const dos_case &c = GetParam();
    for (const dos_case_folder &folder : suite->folders) {
        if (folder.folder != c.name) {
            continue;
        }
        for (const dos_outcome &outcome : folder.results) {
            ASSERT_NE(outcome.status, -1) << "a run did not finish: " << suite->trouble;
        }
        c.check(folder);
    }
}

INSTANTIATE_TEST_SUITE_P(session, in_dosbox, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<dos_case> &info) {
                             return info.param.name;
                         });

} // namespace

std::string dos_case_folder::at(const std::string &name) const {
    return host_path(*session, name.rfind("D:\\", 0) == 0 ? name : folder + "\\" + name);
}

void dos_case_folder::write(const std::string &name, const std::string &bytes) const {
    std::filesystem::create_directories(std::filesystem::path(at(name)).parent_path());
    write_file(at(name), bytes);
}

std::string dos_case_folder::read(const std::string &name) const {
    return exists(name) ? read_file(at(name)) : "(missing)";
}

bool dos_case_folder::exists(const std::string &name) const {
    return file_exists(at(name));
}

std::vector<std::string> dos_case_folder::listing() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(host_path(*session, folder))) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void dos_case_folder::run(const std::string &command, const std::string &variable,
                          const std::string &redirect) {
    runs.push_back(session->runs.size());
    session->runs.push_back(dos_run{folder, command, variable, redirect});
}

bool add_dos_cases(const std::vector<dos_case> &cases) {
    for (const dos_case &c : cases) {
        all_cases().push_back(c);
    }
    return true;
}

std::string fat_image_drive(dos_case_folder &folder) {
    std::string image = folder.session->root + "/FAT.IMG";
    if (!std::filesystem::exists(image)) {
        std::string make = "mkfs.fat -C '" + image + "' 1440 >/dev/null 2>&1";
        EXPECT_EQ(std::system(make.c_str()), 0) << make;
        folder.session->autoexec.push_back("imgmount e \"" + image + "\" -t floppy");
    }
    return image;
}
