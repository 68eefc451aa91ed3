// Survey Setup: values at 0.01° and 1 mm are stored as typed, refused ones
// leave everything as it was with a warning, and the choices reach the
// "[Survey]" section of the settings file.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <fstream>
#include <memory>

#include "core/host.h"
#include "core/settings_file.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "tests/gui/gui_test_support.h"
#include "ui/dialogs_survey.h"

namespace varnok {
namespace {

// Each test gets a fresh SonarState with factory values, runs with the temporary folder as the
// working directory, and has a host that collects messages in host_.messages instead of showing
// them.
class SurveyDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The offscreen platform is set only when none is given, so a platform chosen in the
        // environment is kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        guitest::App();
        ASSERT_TRUE(folder_.isValid());
        // The previous working directory is saved so TearDown can restore it. Until then, relative
        // paths resolve inside the temporary folder.
        previous_ = QDir::currentPath();
        QDir::setCurrent(folder_.path());
        state_ = std::make_unique<SonarState>();
        LoadFactoryValues(*state_);
        state_->settings.IPAddress_Sonar1 = "127.0.0.1";
        state_->settings.IPAddress_Output1 = "127.0.0.1";
        // Warnings the dialog raises through state_->host end up in host_.messages, which the
        // tests count and read.
        state_->host = host_.MakeHost();
    }
    void TearDown() override { QDir::setCurrent(previous_); }
    // The ASSERT_NE here ends only this helper, not the calling test. So a missing field is
    // reported, and the test goes on without typing into it.
    void Type(SurveySetupDialog& d, const char* name, const QString& text) {
        auto* edit = d.findChild<QLineEdit*>(name);
        ASSERT_NE(edit, nullptr) << name;
        edit->setText(text);
    }
    QTemporaryDir folder_;
    QString previous_;
    RecordingHost host_;
    std::unique_ptr<SonarState> state_;
};

// The tide file is a real file in the temporary folder, so storing it loads the tide into
// state_->survey.Tide.
TEST_F(SurveyDialogTest, StoresWhatWasTypedAndWritesTheSurveySection) {
    const std::string tide = (folder_.path() + "/tide.txt").toStdString();
    std::ofstream(tide) << "2026-03-01T10:00:00Z 0.5\n";
    SurveySetupDialog dialog(*state_, nullptr);
    dialog.show();
    Type(dialog, "rollOffset", "0.25");
    Type(dialog, "headingOffset", "-1.37");
    Type(dialog, "xOffset", "2.345");
    Type(dialog, "beamAngleSigma", "0.4");
    Type(dialog, "crs", "EPSG:32632");
    Type(dialog, "tideFile", QString::fromStdString(tide));
    // Index 0 of the order box is the exclusive order, as the IhoOrder and "Order=exclusive"
    // checks below require.
    dialog.findChild<QComboBox*>("order")->setCurrentIndex(0);
    ASSERT_TRUE(dialog.Store());
    EXPECT_TRUE(host_.messages.empty());
    EXPECT_FLOAT_EQ(state_->settings.RollOffset, 0.25f);
    EXPECT_FLOAT_EQ(state_->settings.HeadingOffset, -1.37f);
    EXPECT_FLOAT_EQ(state_->settings.SonarXOffsetMeters, 2.345f);
    const SurveySettings& s = state_->survey.settings;
    EXPECT_TRUE(s.Present);
    EXPECT_EQ(s.Order, IhoOrder::Exclusive);
    // Only the number after "EPSG:" is stored.
    EXPECT_EQ(s.CrsEpsg, 32632);
    EXPECT_DOUBLE_EQ(s.Sigmas.BeamAngleDegrees, 0.4);
    EXPECT_TRUE(state_->survey.Tide);
    const std::string text = FormatSettingsText(*state_);
    // The Order key must follow the section header directly.
    EXPECT_NE(text.find("[Survey]\nOrder=exclusive\n"), std::string::npos) << text;
    EXPECT_NE(text.find("TideFile=" + tide + "\n"), std::string::npos);
}

// The second line of the profile cast has a word where a number belongs, so that file is refused
// and the warning names its path and line as "path:2:".
TEST_F(SurveyDialogTest, RefusedValuesChangeNothing) {
    const std::string svp = (folder_.path() + "/cast.svp").toStdString();
    std::ofstream(svp) << "0 1500\nfive 1490\n";
    const struct {
        const char* field;
        const char* text;
        const char* warning;  // the start of it
    } cases[] = {
        {"rollOffset", "31", "Roll offset (deg) is out of range!"},
        {"rollSigma", "-1", "Roll (deg) is out of range!"},
        {"crs", "EPSG:4326", "EPSG:4326 is not a projected CRS"},
        {"crs", "UTM31", "The CRS must read EPSG:N."},
        {"profileFile", svp.c_str(), "The file is refused:\n"},
    };
    // Each case opens a new dialog on the same state and clears the messages. A refused value must
    // give exactly one warning and must leave both the survey settings and the roll offset as the
    // factory values left them.
    for (const auto& c : cases) {
        host_.messages.clear();
        SurveySetupDialog dialog(*state_, nullptr);
        dialog.show();
        Type(dialog, c.field, c.text);
        EXPECT_FALSE(dialog.Store()) << c.field;
        ASSERT_EQ(host_.messages.size(), 1u) << c.field;
        EXPECT_EQ(host_.messages.back().caption, "Survey Setup");
        // An rfind at position 0 only matches at the start, so this checks that the warning begins
        // with the expected text.
        EXPECT_EQ(host_.messages.back().text.rfind(c.warning, 0), 0u) << host_.messages.back().text;
        EXPECT_FALSE(state_->survey.settings.Present);
        EXPECT_FLOAT_EQ(state_->settings.RollOffset, 0.0f);
    }
    // The last case is the profile file, so its warning is the one left in the list.
    EXPECT_NE(host_.messages.back().text.find(svp + ":2:"), std::string::npos);
}

}  // namespace
}  // namespace varnok
