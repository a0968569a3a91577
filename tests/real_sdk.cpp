// The console SDK as a user gets it: installed to a prefix of its own (with the programs, their
// manual pages and the completion), a program that prints
// and reads a PC file built out of the source tree with nothing but the installed files, and
// run by the installed quentor on a simulator of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sim_client.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const fs::path BUILD = fs::path(VEK_BIN_DIR).parent_path();
const std::string SOURCE = VEK_SOURCE_DIR;

int run(const std::vector<std::string>& argv, std::string& out) {
  out.clear();
  std::vector<std::string> full = {"/usr/bin/env"};
  full.insert(full.end(), argv.begin(), argv.end());
  return sim_run_command(full, out);
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Files under dir whose text names the source tree.
std::vector<std::string> files_naming_the_source(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.file_size() > (4 << 20)) continue;
    if (read_text(e.path()).find(SOURCE + "/") != std::string::npos) found.push_back(e.path().string());
  }
  return found;
}

TEST(ConsoleSdk, InstalledSdkBuildsAndRunsAProgramOutOfTree) {
  std::string out;
  TempDir tmp("vek-sdk-");
  ASSERT_FALSE(tmp.path.empty());
  const fs::path dir = tmp.path, prefix = dir / "prefix", src = dir / "greet", bld = dir / "greet-build";

  ASSERT_EQ(run({"cmake", "--install", BUILD.string(), "--prefix", prefix.string()}, out), 0) << out;
  for (const char* f : {"bin/elf2cpe", "bin/elf2exe", "bin/quentor", "bin/veksim", "include/vek/vek.h",
                        "share/vek/crt0.S", "share/vek/vek_stubs.S", "share/vek/vek.ld",
                        "lib/cmake/vek/vek-config.cmake", "lib/cmake/vek/vek-toolchain.cmake"})
    EXPECT_TRUE(fs::exists(prefix / f)) << f << " is not installed";
  for (const char* f :
       {"share/man/man1/tolvan.1", "share/man/man1/veksim.1", "share/man/man1/elf2cpe.1",
        "share/bash-completion/completions/quentor", "share/bash-completion/completions/veksim"})
    EXPECT_TRUE(fs::exists(prefix / f)) << f << " is not installed";
  if (run({"mipsel-linux-gnu-gcc", "--version"}, out) != 0) {
    GTEST_SKIP() << "no MIPS cross compiler to build a program with";
  }

  fs::create_directories(src);
  std::ofstream(src / "CMakeLists.txt") << "cmake_minimum_required(VERSION 3.24)\n"
                                           "project(greet C ASM)\n"
                                           "find_package(vek REQUIRED)\n"
                                           "vek_add_console_program(greet main.c)\n";
  std::ofstream(src / "main.c") << "#include <vek.h>\n"
                                   "int main(void) {\n"
                                   "  char buf[64];\n"
                                   "  printf(\"printf says %d and %s\\n\", 42, \"hello\");\n"
                                   "  int h = VEKopen(\"greeting.txt\", 0);\n"
                                   "  int n = h < 0 ? -1 : VEKread(h, buf, sizeof buf - 1);\n"
                                   "  buf[n > 0 ? n : 0] = 0;\n"
                                   "  if (h >= 0) VEKclose(h);\n"
                                   "  printf(\"the PC file says [%s]\\n\", buf);\n"
                                   "  return 0;\n"
                                   "}\n";
  ASSERT_EQ(run({"cmake", "-S", src.string(), "-B", bld.string(),
                 "-DCMAKE_TOOLCHAIN_FILE=" + (prefix / "lib/cmake/vek/vek-toolchain.cmake").string()},
                out),
            0)
      << out;
  ASSERT_EQ(run({"cmake", "--build", bld.string()}, out), 0) << out;
  EXPECT_EQ(files_naming_the_source(bld), std::vector<std::string>{})
      << "the build reached into the source tree";
  ASSERT_TRUE(fs::exists(bld / "greet.cpe"));
  EXPECT_EQ(read_text(bld / "greet.exe").substr(0, 8), "PS-X EXE");

  SimProcess sim;
  ASSERT_TRUE(sim_start(sim, (prefix / "bin/veksim").string(), {}, dir.string()));
  const fs::path work = dir / "work";
  fs::create_directories(work);
  std::ofstream(work / "greeting.txt") << "from the PC";
  std::string cmd = "cd '" + work.string() + "' && VEK_BOARD=unix:" + sim.socket + " '" +
                    (prefix / "bin/quentor").string() + "' '" + (bld / "greet.cpe").string() + "' 2>&1";
  std::string shown;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) shown.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << shown;
  EXPECT_NE(shown.find("printf says 42 and hello\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("the PC file says [from the PC]\n"), std::string::npos) << shown;
  sim_stop(sim);
}

}  // namespace
