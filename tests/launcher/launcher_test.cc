#include "launcher/launcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "environment.h"
#include "temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using test_support::set_env;

#if defined(_WIN32)
constexpr const char* kBesideName = "quelt-gui.exe";
#else
constexpr const char* kBesideName = "quelt-gui";
#endif

platform::Path ascii(const char* text) { return platform::Path(text, text + strlen(text)); }

TEST(GuiCommand, MinimizedThenConfigWhenGiven) {
  platform::Command plain = gui_command(ascii("quelt-gui"), std::nullopt);
  EXPECT_EQ(plain.program, ascii("quelt-gui"));
  EXPECT_EQ(plain.arguments, std::vector<platform::Path>{ascii("--minimized")});
  platform::Command configured = gui_command(ascii("/opt/gui"), ascii("/p q/"));
  EXPECT_EQ(configured.arguments,
            (std::vector<platform::Path>{ascii("--minimized"), ascii("--config"), ascii("/p q/")}));
}

// Candidates are tried in order until one is created; the recorded calls
// show the order and the directory each got.
class StartGui : public ::testing::Test {
 protected:
  void TearDown() override {
    set_env("QUELT_GUI_BIN", std::nullopt);
    set_env("QUELT_CONFIG", std::nullopt);
  }

  // The GUI's slot beside this executable, empty unless a case fills it.
  test_support::ScopedFileBesideExecutable beside_{kBesideName, std::nullopt};
  test_support::TempDir temp_;
  const fs::path profile_ = temp_.path();
};

TEST_F(StartGui, CandidateOrderByTable) {
  struct Case {
    bool env_set;
    bool beside_present;
    bool profile;
    std::vector<int> calls;  // 1: QUELT_GUI_BIN, 2: beside the host, 3: by search
  };
  const Case cases[] = {
      {true, true, true, {1, 2, 2, 3}}, {true, true, false, {1, 2, 3}},
      {true, false, true, {1, 3}},      {true, false, false, {1, 3}},
      {false, true, true, {2, 2, 3}},   {false, true, false, {2, 3}},
      {false, false, true, {3}},        {false, false, false, {3}},
  };
  const platform::Path configured = ascii("configured-gui");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.env_set << c.beside_present << c.profile);
    set_env("QUELT_GUI_BIN", c.env_set ? std::optional<fs::path>("configured-gui") : std::nullopt);
    set_env("QUELT_CONFIG", c.profile ? std::optional<fs::path>(profile_) : std::nullopt);
    beside_.put(c.beside_present ? std::optional<std::string>("not a program") : std::nullopt);

    std::vector<int> calls;
    bool started = start_gui([&](const platform::Path& program, const OptionalDir& dir) {
      EXPECT_EQ(dir.has_value(), c.profile);
      if (dir) {
        EXPECT_EQ(*dir, profile_.native());
      }
      if (program == configured) {
        calls.push_back(1);
      } else if (program == ascii("quelt-gui")) {
        calls.push_back(3);
      } else {
        EXPECT_EQ(fs::path(program), beside_.path());
        calls.push_back(2);
      }
      return false;
    });
    EXPECT_FALSE(started);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(StartGui, StopsAtTheFirstCreatedCandidate) {
  set_env("QUELT_GUI_BIN", fs::path("configured-gui"));
  beside_.put("x");
  int calls = 0;
  EXPECT_TRUE(start_gui([&](const platform::Path&, const OptionalDir&) { return ++calls == 2; }));
  EXPECT_EQ(calls, 2);
}

TEST_F(StartGui, EmptyVariableCountsAsSetAndFailsToCreate) {
  set_env("QUELT_GUI_BIN", fs::path());
  std::vector<platform::Path> programs;
  start_gui([&](const platform::Path& program, const OptionalDir&) {
    programs.push_back(program);
    return false;
  });
  ASSERT_EQ(programs.size(), 2u);
  EXPECT_EQ(programs[0], platform::Path());
  EXPECT_FALSE(spawn_gui(platform::Path(), std::nullopt));
}

// For another host program: the GUI beside that program, not beside this one.
TEST_F(StartGui, CandidatesForAnotherHost) {
  const fs::path other = temp_.path() / "other";
  fs::create_directories(other);
  const platform::Path host = (other / "quelt-host").native();
  beside_.put("x");
  std::vector<GuiCandidate> found = gui_candidates(host);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].source, GuiSource::search);
  EXPECT_EQ(found[0].program, ascii("quelt-gui"));

  std::ofstream(other / kBesideName) << "x";
  set_env("QUELT_GUI_BIN", fs::path("configured-gui"));
  found = gui_candidates(host);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].source, GuiSource::configured);
  EXPECT_EQ(found[0].program, ascii("configured-gui"));
  EXPECT_EQ(found[1].source, GuiSource::beside_host);
  EXPECT_EQ(fs::path(found[1].program), other / kBesideName);
  EXPECT_EQ(found[2].source, GuiSource::search);
  // Without a host program only the variable and the search are left.
  found = gui_candidates(std::nullopt);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].source, GuiSource::search);
}

TEST(WaitForGui, GivesUpAtTheDeadlineWithoutARecord) {
  using std::chrono::milliseconds;
  const platform::Path missing = ascii("no-such-dir-for-quelt/ipc.json");
  EXPECT_FALSE(wait_for_gui(missing, std::nullopt, std::chrono::seconds(1), milliseconds(0)));
  const platform::Clock::time_point before = platform::Clock::now();
  EXPECT_FALSE(wait_for_gui(missing, std::nullopt, std::chrono::seconds(1), milliseconds(700)));
  // At least the deadline, and the poll begun before it ran to its end.
  EXPECT_GE(platform::Clock::now() - before, milliseconds(890));
}

TEST(LaunchGui, NothingToStartIsNotStarting) {
  set_env("QUELT_GUI_BIN", fs::path("no-such-quelt-gui-program"));
  set_env("PATH", fs::path("no-such-dir-for-quelt"));
  GuiClient client;
  client.start_timeout = platform::Duration::zero();
  LaunchResult result = launch_gui(client);
  ASSERT_TRUE(std::holds_alternative<RequestFailure>(result));
  EXPECT_FALSE(std::get<RequestFailure>(result).starting);
  set_env("QUELT_GUI_BIN", std::nullopt);
}

}  // namespace
}  // namespace quelt
