// Random command lines run through the built tool and through a small model of what the tool is
// to do, written from the description of the driver, the destination opening and the copy and
// removal: the standard output byte for byte, the exit status and every file left behind must
// agree. POSIX only: the names and the folder are those of a file system that tells case apart
// and takes control bytes in names, which Windows's does not.
//
// The seed is printed; QUENDERLIN_SEED=<n> replays a run or explores others.
#include "random_runs.hpp"
#include "transfer/file_access.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>

namespace {

namespace fs = std::filesystem;

// --- The model ---

// The folder as the model sees it: files by their path relative to the folder, and folders.
struct folder_model {
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
};

struct model_outcome {
    std::string out;
    int status;
};

// The whole argument is '-' and the upper-case letter, in either case.
bool is_switch_for(const std::string &arg, char letter) {
    return arg.size() == 2 && arg[0] == '-' && (arg[1] == letter || arg[1] == letter + ('a' - 'A'));
}

// Each file has one path in the model; the random names spell some of them "./x".
std::string canonical(std::string name) {
    while (name.rfind("./", 0) == 0) {
        name.erase(0, 2);
    }
    return name;
}

// The folder that must exist for name to be created; "" for the test's own folder.
std::string parent_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

model_outcome model_run(const std::vector<std::string> &args, folder_model *folder) {
    if (args.empty()) {
        return {usage_text(), 1};
    }
    // Positions count from 1, the program's name being position 0; the last match wins.
    std::size_t keep_at = 0;
    std::size_t delete_at = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (is_switch_for(args[i], 'K')) {
            keep_at = i + 1;
        }
        if (is_switch_for(args[i], 'D')) {
            delete_at = i + 1;
        }
    }
    std::size_t needed = 2 + (keep_at != 0 ? 1 : 0) + (delete_at != 0 ? 1 : 0);
    if (args.size() < needed) {
        return {usage_text() + "\n   *** Not enough arguments passed. ***\n", 1};
    }
    std::string out = banner_text();
    bool have_dest = false;
    bool to_empty = false; // an existing destination waits for its first source to be emptied
    std::string dest_typed;
    std::string dest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i + 1 == keep_at || i + 1 == delete_at) {
            continue;
        }
        const std::string &name = args[i];
        std::string path = canonical(name);
        if (!have_dest) {
            bool can_open = !name.empty() && folder->folders.count(path) == 0 &&
                            (parent_of(path).empty() || folder->folders.count(parent_of(path)));
            if (!can_open) {
                return {out + "   *** Couldn't open destination '" + name + "' for output. ***\n",
                        2};
            }
            // An existing destination to be emptied is refused when a later source is the same
            // file: its bytes would be lost before they were read.
            bool named_again = false;
            for (std::size_t j = i + 1; j < args.size(); ++j) {
                named_again = named_again || (j + 1 != keep_at && j + 1 != delete_at &&
                                              !args[j].empty() && canonical(args[j]) == path);
            }
            if (keep_at == 0 && folder->files.count(path) != 0 && named_again) {
                return {out + "   *** Couldn't open destination '" + name + "' for output. ***\n",
                        2};
            }
            if (keep_at != 0) {
                folder->files[path]; // created when missing, kept as it is otherwise
                out += "-k switch provided. Keeping original destination file.\n\n";
            } else {
                to_empty = folder->files.count(path) != 0;
                folder->files[path];
                out += "-k switch NOT provided. Overwriting destination file if it exists.\n\n";
            }
            out += "Destination filename: " + display(name) + "\n";
            have_dest = true;
            dest_typed = name;
            dest = path;
            continue;
        }
        out += "Copy from " + display(name) + " to " + display(dest_typed) + " in progress...";
        // A missing name, a folder, and the destination itself cannot be copied.
        if (name.empty() || folder->files.count(path) == 0 || path == dest) {
            return {out + "\n  *** Open of source file '" + display(name) + "' failed. ***\n", 3};
        }
        if (to_empty) {
            folder->files[dest] = "";
            to_empty = false;
        }
        folder->files[dest] += folder->files[path];
        out += "Complete!\n";
        if (delete_at != 0) {
            folder->files.erase(path);
            out += "Now trying to delete source file " + display(name) + "...Done!\n";
        }
    }
    return {out, 0};
}

// --- The real folder ---

// The files of the folder, but for the one that keeps a join's mark where the file system keeps
// no attributes: the tool's own, not part of what a run is to leave.
folder_model snapshot(const std::string &dir) {
    folder_model seen;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        std::string relative = fs::relative(entry.path(), dir).string();
        if (system_file_access().is_mark_file(relative.c_str()) != 0) {
            continue;
        }
        if (entry.is_directory()) {
            seen.folders.insert(relative);
        } else {
            seen.files[relative] = read_file(entry.path().string());
        }
    }
    return seen;
}

void make_real(const std::string &dir, const folder_model &model) {
    for (const std::string &folder : model.folders) {
        fs::create_directories(dir + "/" + folder);
    }
    for (const auto &[name, bytes] : model.files) {
        write_file(dir + "/" + name, bytes);
    }
}

// --- Random command lines ---

const std::vector<std::string> switches = {"-k", "-K", "-d", "-D"};
// Nothing here is absolute or climbs out of the folder: the tool would create or remove it.
const std::vector<std::string> look_alikes = {"-kd", "-dk", "-keep", "-kk", "--k", "-",
                                              "k",   "D",   "-K-",   "-d ", " -k", "-x"};
// Names of files that exist at the start of every run, and odd names: the destination that exists
// in some runs, other spellings of a name, another case, a folder, a missing folder, empty, long,
// with control bytes.
const std::vector<std::string> common_names = {"a", "b",       "c",         "d",
                                               "e", "Part.01", "Mixed.Txt", "sub/inner"};
const std::vector<std::string> odd_names = {"out",
                                            "./out",
                                            "./a",
                                            "mixed.txt",
                                            "OUT",
                                            "sub",
                                            "./sub/inner",
                                            "sub/new",
                                            "nodir/x",
                                            "missing",
                                            "",
                                            "-keep",
                                            std::string(120, 'l'),
                                            "a b\r\x1a"};

std::string pick(const std::vector<std::string> &from, std::mt19937 *rng) {
    return from[(*rng)() % from.size()];
}

std::vector<std::string> random_args(std::mt19937 *rng) {
    // Mostly long enough to open and copy, sometimes too short for the count rule.
    static const int lengths[] = {0, 1, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 7};
    int length = lengths[(*rng)() % std::size(lengths)];
    std::vector<std::string> args;
    for (int i = 0; i < length; ++i) {
        auto kind = (*rng)() % 10;
        args.push_back(kind < 2   ? pick(switches, rng)
                       : kind < 3 ? pick(look_alikes, rng)
                       : kind < 9 ? pick(common_names, rng)
                                  : pick(odd_names, rng));
    }
    return args;
}

folder_model random_folder(std::mt19937 *rng) {
    static const std::size_t sizes[] = {0, 1, 100, 16383, 16384, 16385, 40000};
    folder_model folder;
    folder.folders.insert("sub");
    auto seed = static_cast<unsigned>((*rng)()); // mt19937 answers 32 bits
    for (const char *name : {"a", "b", "c", "d", "e", "Part.01", "Mixed.Txt", "sub/inner"}) {
        folder.files[name] = sample_bytes(sizes[(*rng)() % std::size(sizes)], ++seed);
    }
    // The destination and a look-alike name exist in some runs and not in others.
    if ((*rng)() % 2 == 0) {
        folder.files["out"] = "old\r\n" + sample_bytes((*rng)() % 3000, ++seed);
    }
    if ((*rng)() % 3 == 0) {
        folder.files["-keep"] = "a file that looks like a switch";
    }
    return folder;
}

std::string quoted(const std::vector<std::string> &args) {
    std::string line;
    for (const std::string &arg : args) {
        line += " '" + arg + "'";
    }
    return line;
}

using model_slow = memory_folder_test;

TEST_F(model_slow, random_command_lines_do_what_the_model_does) {
    for (const auto *list : {&common_names, &odd_names, &look_alikes}) {
        for (const std::string &name : *list) {
            ASSERT_TRUE(name.empty() || (name[0] != '/' && name.find("..") == std::string::npos));
        }
    }
    std::mt19937 rng(test_seed(3));
    // Up to 400 runs in 5 seconds; a slow build (sanitizers start the tool slowly) still does
    // 100, within 30 seconds.
    auto in_time = [started = std::chrono::steady_clock::now()](int runs) {
        auto spent = std::chrono::steady_clock::now() - started;
        return runs < 400 && (spent < std::chrono::seconds(5) ||
                              (runs < 100 && spent < std::chrono::seconds(30)));
    };
    int runs = 0;
    std::map<int, int> statuses;
    while (in_time(runs)) {
        ++runs;
        std::vector<std::string> args = random_args(&rng);
        folder_model expected = random_folder(&rng);
        SCOPED_TRACE("run " + std::to_string(runs) + ":" + quoted(args));
        remove_tree(dir);
        fs::create_directory(dir);
        make_real(dir, expected);

        model_outcome model = model_run(args, &expected);
        tool_result r = run_tool(dir, args, {.limit = std::chrono::seconds(20)});
        ASSERT_NE(r.status, tool_timed_out);
        ++statuses[r.status];

        EXPECT_EQ(r.out, model.out);
        EXPECT_EQ(r.status, model.status);
        EXPECT_EQ(r.err, "");
        folder_model seen = snapshot(dir);
        EXPECT_EQ(seen.folders, expected.folders);
        // Compared name by name, so that a difference names the file and not the whole folder.
        std::set<std::string> all_names;
        for (const auto &[name, bytes] : expected.files) {
            all_names.insert(name);
        }
        for (const auto &[name, bytes] : seen.files) {
            all_names.insert(name);
        }
        for (const std::string &name : all_names) {
            EXPECT_EQ(seen.files.count(name), expected.files.count(name))
                << "file '" << name << "'";
            EXPECT_TRUE(seen.files[name] == expected.files[name])
                << "contents of '" << name << "': " << seen.files[name].size() << " bytes, "
                << expected.files[name].size() << " expected";
        }
        if (HasFailure()) {
            break; // the first differing run is the one to replay
        }
    }
    std::cout << runs << " runs; exit statuses:";
    for (const auto &[status, count] : statuses) {
        std::cout << " " << status << " x" << count;
    }
    std::cout << "\n";
}

} // namespace
