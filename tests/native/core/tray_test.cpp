// Tray menu, shortcut and the tray's recording state, against a recording desktop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "lib/base/log.hpp"
#include "lib/shell/setup.hpp"
#include "lib/shell/tray.hpp"
#include "support/fake_desktop.hpp"

namespace fs = std::filesystem;
using namespace morquel;

namespace {

class Tray : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("morquel-tray-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        log::open(dir / "logs");
        app.desktop = &desk;
    }
    void TearDown() override {
        log::flush();
        app.state.reset();
        fs::remove_all(dir);
        shortcut_registered() = false;
    }
    std::string logtext() {
        log::flush();
        std::ifstream in(dir / "logs" / "morquel-client.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir;
    // Background threads of the set-up keep a reference for the life of the process,
    // so every test's desktop and app stay alive until the end.
    static fakes::FakeDesktop& fresh_desktop() {
        static std::vector<std::unique_ptr<fakes::FakeDesktop>> kept;
        return *kept.emplace_back(std::make_unique<fakes::FakeDesktop>());
    }
    static App& fresh_app() {
        static std::vector<std::unique_ptr<App>> kept;
        return *kept.emplace_back(std::make_unique<App>());
    }
    fakes::FakeDesktop& desk = fresh_desktop();
    App& app = fresh_app();
};

TEST_F(Tray, MenuAndShortcutDriveTheWindowAndTheInterface) {
    ASSERT_TRUE(setup_app(app, dir / "data").ok());
    EXPECT_EQ(desk.shortcut, "CmdOrCtrl+Shift+R");
    EXPECT_TRUE(shortcut_registered());

    desk.tray.on_menu("show");
    EXPECT_EQ(desk.shown, 1);
    EXPECT_TRUE(desk.events_named("morquel://toggle-recording").empty());

    desk.tray.on_menu("toggle");
    EXPECT_EQ(desk.shown, 2) << "toggling shows the window first";
    EXPECT_EQ(desk.events_named("morquel://toggle-recording").size(), 1u);

    desk.shortcut_press();
    EXPECT_EQ(desk.events_named("morquel://toggle-recording").size(), 2u);
    EXPECT_TRUE(desk.events_named("morquel://toggle-recording")[0].payload.is_null());

    desk.tray.on_menu("iets-anders");
    EXPECT_EQ(desk.shown, 3);
    desk.tray.on_activate();
    EXPECT_EQ(desk.shown, 4);
}

TEST_F(Tray, RecordingStateTexts) {
    ASSERT_TRUE(setup_app(app, dir / "data").ok());
    post_tray_recording_state(app, true);
    EXPECT_EQ(desk.tooltip, "Morquel — NEEMT OP");
    EXPECT_EQ(desk.title, "● Neemt op");
    post_tray_recording_state(app, false);
    EXPECT_EQ(desk.tooltip, "Morquel — klaar om op te nemen");
    EXPECT_EQ(desk.title, "");
    auto states = desk.events_named("morquel://recording-state");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].payload, true);
    EXPECT_EQ(states[1].payload, false);
}

TEST_F(Tray, ShortcutThatCannotRegisterIsLoggedAndAnswersNull) {
    desk.shortcut_error = "de sneltoets is al in gebruik";
    ASSERT_TRUE(setup_app(app, dir / "data").ok());
    EXPECT_FALSE(shortcut_registered());
    EXPECT_NE(logtext().find("[WARN] sneltoets CmdOrCtrl+Shift+R niet geregistreerd: de sneltoets is al in gebruik"),
              std::string::npos);
}

TEST_F(Tray, TrayFailureEndsTheStart) {
    desk.tray_error = "default window icon";
    auto s = setup_app(app, dir / "data");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().full(), "default window icon");
}

TEST_F(Tray, NoDataFolderEndsTheStart) {
    auto s = setup_app(app, std::nullopt);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().full(), "kan app-datamap niet bepalen");
}

TEST_F(Tray, RecordingActiveCountsTheFinishingFlag) {
    EXPECT_FALSE(is_recording_active(app)) << "no state yet";
    ASSERT_TRUE(setup_app(app, dir / "data").ok());
    EXPECT_FALSE(is_recording_active(app));
    app.state->finalising = true;
    EXPECT_TRUE(is_recording_active(app)) << "slot empty but a stop is finishing";
    app.state->finalising = false;
}

}  // namespace
