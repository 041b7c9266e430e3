#pragma once

// What the tests of -d share: the fixture that runs the driver in this process with sources of its
// own, and what another program does to a source meanwhile.
#include "transfer_fixture.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

// What another program does to the source s1, at one moment of its copy or after it.
enum class moment { during_copy, before_removal };
struct change_row {
    const char *what;
    moment when;
    void (*change)(const std::string &source, const std::string &folder);
};

inline void append_to(const std::string &source, const std::string &) {
    std::FILE *f = std::fopen(source.c_str(), "ab");
    std::fputs("a line appended meanwhile\n", f);
    std::fclose(f);
}

inline void rename_another_over(const std::string &source, const std::string &folder) {
    write_file(folder + "/newer", "a newer file under the same name");
    std::filesystem::rename(folder + "/newer", source);
}

inline void rewrite_in_place(const std::string &source, const std::string &) {
    // The same size, other bytes, and a later time of change.
    std::string bytes = read_file(source);
    std::reverse(bytes.begin(), bytes.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::FILE *f = std::fopen(source.c_str(), "r+b");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline void remove_it(const std::string &source, const std::string &) {
    std::filesystem::remove(source);
}

inline std::string removal(const std::string &source) {
    return "Now trying to delete source file " + display(source) + "...";
}

// A step on the file that keeps a destination's mark where its file system keeps no attributes.
inline bool of_mark_file(const fake_event &e) {
    return system_file_access().is_mark_file(e.name.c_str()) != 0;
}

// The steps that keep bytes: syncs of the destination and its folder, and removals; those of the
// file beside it that may keep its mark are the mark's own.
inline bool durability_step(const fake_event &e) {
    return (e.what == call::sync || e.what == call::sync_folder || e.what == call::remove) &&
           !of_mark_file(e);
}

class durability_test : public transfer_test {
  protected:
    void SetUp() override {
        transfer_test::SetUp();
        fake.watched = at("out");
    }
    // Sources named s0, s1, ... of the given sizes; answers their paths.
    std::vector<std::string> make_sources(const std::vector<std::size_t> &sizes) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            // Not "s" + ...: g++ 12 at -O2 warns there of an overlap that cannot happen.
            paths.push_back(at(std::string("s").append(std::to_string(i))));
            contents[paths.back()] = sample_bytes(sizes[i], static_cast<unsigned>(i + 20));
            write_file(paths.back(), contents[paths.back()]);
        }
        return paths;
    }
    // Runs s0, s1 and s2 under -d on one copy path while another program changes s1 as the row
    // says: s1 must stay, and the run stops there.
    void check_changed_source(const change_row &row, path_kind kind) {
        SCOPED_TRACE(std::string(row.what) + (kind == path_kind::kernel ? ", kernel" : ""));
        install_fake_files();
        use_path(kind);
        std::vector<std::string> sources = make_sources({3000, 50000, 700});
        const std::string &changed = sources[1];
        std::string folder = dir;
        std::filesystem::remove(at("out"));
        if (row.when == moment::during_copy) {
            // Once, while that source is being copied.
            bool changed_once = false;
            fake.progress = [&, changed_once](std::int64_t) mutable {
                if (!changed_once && fake.names[state.src_stream] == changed) {
                    changed_once = true;
                    row.change(changed, folder);
                }
            };
            state.progress = fake_progress;
        } else {
            fake.before = [&](call what, const std::string &name) {
                if (what == call::name_facts && name == changed) {
                    row.change(changed, folder);
                }
            };
        }
        std::string before_change = contents[changed];
        run_outcome r = run_here({"-d", at("out"), sources[0], sources[1], sources[2]});
        state.progress = nullptr;

        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.out, opened(false, display(at("out"))) +
                             progress(display(sources[0]), display(at("out"))) + "Complete!\n" +
                             removal(sources[0]) + "Done!\n" +
                             progress(display(changed), display(at("out"))) + "Complete!\n" +
                             removal(changed) + "\nCould not delete source file " +
                             display(changed) + ".\n");
        EXPECT_FALSE(file_exists(sources[0]));
        EXPECT_EQ(file_exists(changed), row.change != remove_it);
        EXPECT_TRUE(file_exists(sources[2]));
        EXPECT_TRUE(calls_of(call::remove).size() == 1u) << "the changed source was removed";
        // What was read of it stays joined: the destination starts with the first source
        // and its bytes as they were when its copy began.
        std::string got = read_file(at("out"));
        EXPECT_TRUE(got.compare(0, contents[sources[0]].size(), contents[sources[0]]) == 0);
    }
    std::map<std::string, std::string> contents;
};
