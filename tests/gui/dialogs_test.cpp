/*
 * Tests each settings dialog offscreen against a SonarState loaded with factory values, with a
 * RecordingHost that collects message boxes instead of showing them. The DialogTest fixture finds
 * a dialog's children by object name, types into its line edits and clicks its buttons. Each case
 * then checks either a refusal (one message with caption and text, the dialog still open, the
 * setting unchanged, the field rewritten) or an acceptance (the value converted into stored
 * units). Serial ports are backed by pseudo-terminals and UDP output by a loopback receiver. The
 * last tests open every dialog modally to check its title, its placement and the settings file it
 * writes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "tests/gui/offscreen_application.h"
#include "engine/acquisition.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "core/timing.h"
#include "formats/s7p_output.h"
#include "engine/udp_output.h"
#include "tests/integration/loopback_socket.h"
#include "ui/child_windows.h"
#include "ui/dialog_placement.h"
#include "ui/dialogs_comport.h"
#include "ui/dialogs_head.h"
#include "ui/dialogs_output.h"
#include "ui/dialogs_profile.h"
#include "engine/gpsd_source.h"
#include "engine/serial_port.h"
#include "engine/outputs/s7p.h"

namespace varnok {
namespace {

class DialogTest : public OffscreenApplicationTest {
protected:
    void SetUp() override {
        // Dialogs that change settings write the settings file into the current folder.
        ASSERT_TRUE(folder_.isValid());
        previous_ = QDir::currentPath();
        QDir::setCurrent(folder_.path());
        state_ = std::make_unique<SonarState>();
        LoadFactoryValues(*state_);
        // Both addresses are loopback, so dialogs that open sockets stay on this machine.
        state_->settings.IPAddress_Sonar1 = "127.0.0.1";
        state_->settings.IPAddress_Output1 = "127.0.0.1";
        // Messages the dialogs show are kept in host_.messages, where the tests read caption and
        // text.
        state_->host = host_.MakeHost();
        main_ = std::make_unique<QWidget>();
        // A fixed size at the origin gives every dialog the same anchor for the placement tests.
        main_->resize(1034, 778);
        main_->move(0, 0);
    }
    void TearDown() override {
        // The main widget, parent of the dialogs, is destroyed before the current folder is
        // restored.
        main_.reset();
        QDir::setCurrent(previous_);
    }

    template <typename T>
    T* Child(QWidget& parent, const char* name) {
        // EXPECT rather than ASSERT: a missing name is reported and null is returned. Click and
        // Type then skip the null, and Field turns it into an empty string.
        T* child = parent.findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    void Click(QWidget& dialog, const char* button) {
        if (auto* b = Child<QAbstractButton>(dialog, button)) b->click();
    }
    void Type(QWidget& dialog, const char* field, const QString& text) {
        if (auto* e = Child<QLineEdit>(dialog, field)) e->setText(text);
    }
    QString Field(QWidget& dialog, const char* field) {
        auto* e = Child<QLineEdit>(dialog, field);
        return e ? e->text() : QString();
    }
    // These return empty strings when no message was shown, so a failed check prints a readable
    // value.
    std::string LastMessage() const { return host_.messages.empty() ? "" : host_.messages.back().text; }
    std::string LastCaption() const { return host_.messages.empty() ? "" : host_.messages.back().caption; }

    // QTemporaryDir deletes its folder, with any settings file written there, when the fixture is
    // destroyed.
    QTemporaryDir folder_;
    QString previous_;
    RecordingHost host_;
    std::unique_ptr<SonarState> state_;
    std::unique_ptr<QWidget> main_;
};

// --- Set Switches -----------------------------------------------------------

struct FrequencyCase {
    int minKHz, maxKHz, nominalKHz;
    const char* entered;
    const char* message;  // empty: accepted
    // The frequency expected in the settings after Ok, starting from 260 in every case.
    int stored;
};

TEST_F(DialogTest, SetSwitchesChecksTheFrequencyAgainstTheHeadLimits) {
    // A head whose minimum equals its maximum gets the single-value wording, and text that is no
    // number gets the range message. Accepted values are stored rounded: 252 as 250 and 258 as
    // 260.
    const FrequencyCase cases[] = {
        {240, 260, 260, "1000", "Frequency is out of range!\nUse 240 to 260 kHz.", 260},
        {240, 260, 260, "239", "Frequency is out of range!\nUse 240 to 260 kHz.", 260},
        {675, 675, 675, "600", "Frequency is out of range!\nFrequency must be 675 kHz.", 260},
        {240, 260, 260, "many", "Frequency is out of range!\nUse 240 to 260 kHz.", 260},
        {240, 260, 260, "252", "", 250},
        {240, 260, 260, "258", "", 260},
    };
    for (const FrequencyCase& c : cases) {
        SCOPED_TRACE(c.entered);
        state_->head.MinFrequency = c.minKHz;
        state_->head.MaxFrequency = c.maxKHz;
        state_->head.NominalFrequency = c.nominalKHz;
        state_->settings.Frequency = 260;
        host_.messages.clear();
        // A fresh dialog for each case keeps any field from holding text from the case before.
        SetSwitchesDialog dialog(*state_, main_.get());
        dialog.show();
        Type(dialog, "frequencyEdit", c.entered);
        Click(dialog, "ok");
        if (*c.message) {
            ASSERT_EQ(host_.messages.size(), 1u);
            EXPECT_EQ(LastCaption(), "Set Switches");
            EXPECT_EQ(LastMessage(), c.message);
            // A refused Ok leaves the dialog open.
            EXPECT_TRUE(dialog.isVisible());
        } else {
            EXPECT_TRUE(host_.messages.empty());
            EXPECT_FALSE(dialog.isVisible());
        }
        EXPECT_EQ(state_->settings.Frequency, c.stored);
    }
}

TEST_F(DialogTest, SetSwitchesDefaultsStayAfterCancel) {
    Settings& s = state_->settings;
    s.Gain = 10;
    s.LNASwitch = 0;
    s.PGASwitch = 0;
    s.RangeOffset = 7;
    s.AutoPulseLength = 0;
    s.Range = 7;
    {
        SetSwitchesDialog dialog(*state_, main_.get());
        dialog.show();
        Click(dialog, "defaults");
        EXPECT_EQ(Field(dialog, "gainEdit"), "3");
        EXPECT_EQ(Field(dialog, "frequencyEdit"), QString::number(state_->head.NominalFrequency));
        // The range list starts at the head's lowest range index, so default index 5 is entry 5 -
        // MinRangeIndex. With MinRangeIndex 2, that is entry 3.
        EXPECT_EQ(Child<QComboBox>(dialog, "range")->currentIndex(), 5 - state_->head.MinRangeIndex);
        Click(dialog, "cancel");
        // Cancel after Defaults still counts as applied: the switch values below are stored, but
        // the range is not.
        EXPECT_TRUE(dialog.Applied());
    }
    EXPECT_EQ(s.Gain, 3);
    EXPECT_EQ(s.LNASwitch, 2);  // 24 dB
    EXPECT_EQ(s.PGASwitch, 1);  // 30 dB
    EXPECT_EQ(s.RangeOffset, 0);
    EXPECT_EQ(s.AutoPulseLength, 1);
    EXPECT_EQ(s.Range, 7);  // the range waits for Ok or Apply
}

TEST_F(DialogTest, SetSwitchesArrowsStayWithinTheLimits) {
    state_->head.MaxGain = 20;
    state_->head.MinFrequency = 240;
    state_->head.MaxFrequency = 260;
    SetSwitchesDialog dialog(*state_, main_.get());
    dialog.show();
    Type(dialog, "gainEdit", "19");
    // From 19, two steps up stop at MaxGain 20; from 1, two steps down stop at 0.
    Click(dialog, "gainUp");
    Click(dialog, "gainUp");
    EXPECT_EQ(Field(dialog, "gainEdit"), "20");
    Type(dialog, "gainEdit", "1");
    Click(dialog, "gainDown");
    Click(dialog, "gainDown");
    EXPECT_EQ(Field(dialog, "gainEdit"), "0");
    Type(dialog, "frequencyEdit", "250");
    // Frequency steps are 5 kHz, and the arrows stop at MaxFrequency 260.
    Click(dialog, "frequencyUp");
    EXPECT_EQ(Field(dialog, "frequencyEdit"), "255");
    Click(dialog, "frequencyUp");
    Click(dialog, "frequencyUp");
    EXPECT_EQ(Field(dialog, "frequencyEdit"), "260");
}

TEST_F(DialogTest, SetSwitchesApplyStoresRangeAndIgnoresAGainThatIsNoNumber) {
    Settings& s = state_->settings;
    s.Gain = 6;
    SetSwitchesDialog dialog(*state_, main_.get());
    dialog.show();
    auto* range = Child<QComboBox>(dialog, "range");
    // The last entry of the range list is the head's highest range index.
    range->setCurrentIndex(range->count() - 1);
    Type(dialog, "gainEdit", "loud");
    Child<QComboBox>(dialog, "transmit")->setCurrentIndex(1);
    // Apply stores the values and keeps the dialog open. The gain "loud" is skipped, leaving 6.
    Click(dialog, "apply");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(s.Range, state_->head.MaxRangeIndex);
    EXPECT_EQ(s.Gain, 6);
    EXPECT_EQ(s.Transmit, 1);
    EXPECT_EQ(state_->range.RangeCode, 150);  // applied at once
}

// --- Switches (playback) ----------------------------------------------------

TEST_F(DialogTest, SwitchesShowTheRecordedValues) {
    state_->settings.RunMode = 1;
    state_->settings.Gain = 12;
    state_->settings.PulseLength = 300;
    // The frequency comes from the recorded value. LNA and PGA come from the playback file's
    // switch fields, where 0 gives 12 dB and 24 dB.
    state_->playback.RecordFrequencyKHz = 675.0f;
    state_->recording.playback.file.LNASwitch = 0;
    state_->recording.playback.file.PGASwitch = 0;
    SwitchesDialog dialog(*state_, main_.get());
    EXPECT_EQ(Field(dialog, "gain"), "12 dB");
    EXPECT_EQ(Field(dialog, "pulseLength"), "300 usec");
    EXPECT_EQ(Field(dialog, "frequency"), "675 kHz");
    EXPECT_EQ(Field(dialog, "lna"), "12 dB");
    EXPECT_EQ(Field(dialog, "pga"), "24 dB");
    // The range cannot be changed while playing back.
    EXPECT_TRUE(Child<QLineEdit>(dialog, "range")->isReadOnly());
}

// --- Sound Velocity ---------------------------------------------------------

struct VelocityCase {
    // 0 for metres, 1 for feet and 2 for yards per second, as the expected messages show.
    int units;
    const char* entered;
    bool accepted;
    double storedMeters;  // when accepted
    const char* warning;
};

TEST_F(DialogTest, SoundVelocityIsCheckedAndConvertedInTheDisplayUnit) {
    // The limits are 1400 to 1600 m/s, shown in each unit. An accepted entry is stored in metres:
    // 5249.3 ft/s as 5249.3 * 0.3048 = 1599.99, and 1600 yds/s as 1600 * 0.9144 = 1463.04.
    const VelocityCase cases[] = {
        {1, "5249.3", true, 5249.3 * 0.3048, ""},
        {1, "5250", false, 0, "Speed of Sound is out of range!\nUse 4593.2 to 5249.3 ft/s."},
        {1, "4593.1", false, 0, "Speed of Sound is out of range!\nUse 4593.2 to 5249.3 ft/s."},
        {0, "1399.9", false, 0, "Speed of Sound is out of range!\nUse 1400.0 to 1600.0 m/s."},
        {0, "1480.5", true, 1480.5, ""},
        {2, "1749.9", false, 0, "Speed of Sound is out of range!\nUse 1531.1 to 1749.8 yds/s."},
        {2, "1600", true, 1600 * 0.9144, ""},
    };
    for (const VelocityCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.units) + " " + c.entered);
        state_->settings.Units = c.units;
        state_->settings.SoundVelocityMeters = 1500.0f;
        host_.messages.clear();
        SoundVelocityDialog dialog(*state_, main_.get());
        dialog.show();
        Type(dialog, "velocityEdit", c.entered);
        Click(dialog, "ok");
        if (c.accepted) {
            EXPECT_TRUE(host_.messages.empty());
            EXPECT_FLOAT_EQ(state_->settings.SoundVelocityMeters, float(c.storedMeters));
            // No accepted entry may land above 1600 m/s after conversion.
            EXPECT_LT(state_->settings.SoundVelocityMeters, 1600.0f + 1e-3f);
        } else {
            ASSERT_EQ(host_.messages.size(), 1u);
            EXPECT_EQ(LastCaption(), "Sound Velocity");
            EXPECT_EQ(LastMessage(), c.warning);
            // A refused entry leaves the stored 1500 m/s alone.
            EXPECT_FLOAT_EQ(state_->settings.SoundVelocityMeters, 1500.0f);
            // The field shows the current value again.
            EXPECT_EQ(Field(dialog, "velocityEdit"),
                      QString::asprintf("%06.1f", 1500.0 * SoundVelocityUnitFor(c.units).fromMeters));
            EXPECT_TRUE(dialog.isVisible());
        }
    }
}

TEST_F(DialogTest, SoundVelocityFeetJustBelowTheLimitStaysUnder1600) {
    state_->settings.Units = 1;
    SoundVelocityDialog dialog(*state_, main_.get());
    dialog.show();
    // 5249.3 ft/s is 1599.987 m/s, so the upper limit in feet stays under the metre limit.
    Type(dialog, "velocityEdit", "5249.3");
    Click(dialog, "ok");
    EXPECT_LT(state_->settings.SoundVelocityMeters, 1600.0f);
    EXPECT_GT(state_->settings.SoundVelocityMeters, 1599.9f);
}

TEST_F(DialogTest, SoundVelocityDefaultArrowsAndUnchangedValue) {
    state_->settings.Units = 1;
    state_->settings.SoundVelocityMeters = 1487.3f;
    {
        SoundVelocityDialog dialog(*state_, main_.get());
        dialog.show();
        // Confirming the shown value keeps the stored one exactly.
        Click(dialog, "ok");
        EXPECT_FLOAT_EQ(state_->settings.SoundVelocityMeters, 1487.3f);
    }
    SoundVelocityDialog dialog(*state_, main_.get());
    dialog.show();
    Click(dialog, "default");
    // The default of 1500 m/s shows as 4921.3 ft/s, which is 1500 / 0.3048 rounded to one decimal.
    EXPECT_EQ(Field(dialog, "velocityEdit"), "4921.3");
    Type(dialog, "velocityEdit", "5249.2");
    Click(dialog, "velocityUp");
    // From 5249.2, one step reaches the limit of 5249.3 and the next step stays there.
    Click(dialog, "velocityUp");
    EXPECT_EQ(Field(dialog, "velocityEdit"), "5249.3");
    Click(dialog, "default");
    Click(dialog, "ok");
    // Default followed by Ok stores exactly 1500 m/s, not the converted feet text.
    EXPECT_FLOAT_EQ(state_->settings.SoundVelocityMeters, 1500.0f);
}

// --- IP Address -------------------------------------------------------------

TEST_F(DialogTest, IpAddressOutputChangeInPlaybackLeavesTheHeadAlone) {
    state_->settings.RunMode = 1;
    IpAddressDialog dialog(*state_, main_.get());
    dialog.show();
    // The sonar address field takes at most 15 characters.
    EXPECT_EQ(Child<QLineEdit>(dialog, "sonarAddress")->maxLength(), 15);
    Type(dialog, "outputAddress", "127.0.0.1 ");
    Click(dialog, "ok");
    // The output address is stored as typed, trailing space included.
    EXPECT_EQ(state_->settings.IPAddress_Output1, "127.0.0.1 ");
    // In playback (RunMode 1), Ok starts no acquisition thread.
    EXPECT_EQ(state_->link.AcquisitionRunning.load(), 0);
    EXPECT_FALSE(state_->link.AcquisitionThread.joinable());
    EXPECT_TRUE(dialog.Applied());
}

TEST_F(DialogTest, IpAddressDefaultFillsTheFactoryAddressesWithoutStoring) {
    IpAddressDialog dialog(*state_, main_.get());
    dialog.show();
    Click(dialog, "default");
    // Default only fills the fields; Cancel leaves the stored address in place and Applied false.
    EXPECT_EQ(Field(dialog, "sonarAddress"), "192.168.0.2");
    EXPECT_EQ(Field(dialog, "outputAddress"), "192.168.0.4");
    Click(dialog, "cancel");
    EXPECT_EQ(state_->settings.IPAddress_Sonar1, "127.0.0.1");
    EXPECT_FALSE(dialog.Applied());
}

TEST_F(DialogTest, IpAddressSonarChangeLiveRestartsAcquisition) {
    // The acquisition thread reports link failures from its own thread.
    std::atomic<int> warnings{0};
    // A plain Host replaces the recording one, since warnings may arrive from the acquisition
    // thread; they are counted in an atomic.
    state_->host = Host{};
    state_->host.ShowMessage = [&](const std::string&, const std::string&, MessageButtons) {
        ++warnings;
        return MessageAnswer::Ok;
    };
    state_->settings.RunMode = 0;
    state_->settings.IPAddress_Sonar1 = "localhost";
    state_->link.SonarPort = 9;  // nothing listens: the connection is refused
    IpAddressDialog dialog(*state_, main_.get());
    dialog.show();
    Type(dialog, "sonarAddress", "127.0.0.1");
    Click(dialog, "ok");
    // In live mode (RunMode 0), a changed sonar address restarts acquisition, even though the
    // connection will be refused.
    EXPECT_EQ(state_->link.AcquisitionRunning.load(), 1);
    EXPECT_TRUE(state_->link.AcquisitionThread.joinable());
    // Acquisition is stopped here so its thread is not left running on state_ after the test.
    StopAcquisition(*state_);
    EXPECT_EQ(state_->settings.IPAddress_Sonar1, "127.0.0.1");
}

// --- Profile Point Setup ----------------------------------------------------

struct DepthCase {
    int units;
    const char* minimum;
    const char* maximum;
    const char* message;  // empty: accepted
    // The depths stored in metres when the case is accepted.
    float minMeters, maxMeters;
};

TEST_F(DialogTest, ProfileSetupChecksTheDepthWindowInTheDisplayUnit) {
    // Range index 5 (30 m) on a head whose highest range is index 11 (limit 150 m).
    const DepthCase cases[] = {
        {0, "200", "100", "Minimum Depth is out of range!\nUse 0.1 to 148.5 Meters.", 0, 0},
        {0, "0.05", "100", "Minimum Depth is out of range!\nUse 0.1 to 148.5 Meters.", 0, 0},
        {0, "10", "11", "Maximum Depth must be at least 2 Meters greater than Minimum Depth!", 0, 0},
        {0, "10", "200", "Maximum Depth is out of range!\nUse 0.5 to 150.0 Meters.", 0, 0},
        {1, "600", "100", "Minimum Depth is out of range!\nUse 0.1 to 487.2 Feet.", 0, 0},
        {1, "10", "12", "Maximum Depth must be at least 5 Feet greater than Minimum Depth!", 0, 0},
        {1, "10", "600", "Maximum Depth is out of range!\nUse 0.5 to 492.1 Feet.", 0, 0},
        {2, "200", "100", "Minimum Depth is out of range!\nUse 0.1 to 162.4 Yards.", 0, 0},
        {0, "2.0", "50.0", "", 2.0f, 50.0f},
        {1, "10", "100", "", 3.048f, 30.48f},
        {2, "10", "100", "", 9.144f, 91.44f},
    };
    // The minimum may go up to 148.5 m and the maximum up to 150 m. Feet and yards show the same
    // limits converted (487.2 and 492.1 ft, 162.4 yd), and the gap must be at least 2 m or 5 ft.
    // Accepted feet and yards are stored as metres: 10 ft as 3.048 m, 100 yd as 91.44 m.
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.units) + " " + c.minimum + " " + c.maximum);
        state_->settings.Units = c.units;
        state_->settings.ProfileMinDepthBelowSonar = 0.5f;
        state_->settings.ProfileMaxDepthBelowSonar = 40.0f;
        host_.messages.clear();
        ProfilePointSetupDialog dialog(*state_, main_.get());
        dialog.show();
        Type(dialog, "minDepthEdit", c.minimum);
        Type(dialog, "maxDepthEdit", c.maximum);
        Click(dialog, "ok");
        if (*c.message) {
            ASSERT_EQ(host_.messages.size(), 1u);
            EXPECT_EQ(LastCaption(), "Profile Setup");
            EXPECT_EQ(LastMessage(), c.message);
            EXPECT_TRUE(dialog.isVisible());
            // A refusal rewrites the minimum field as the typed number in %4.1f format, so "200"
            // becomes "200.0".
            EXPECT_EQ(Field(dialog, "minDepthEdit"), QString::asprintf("%4.1f", QString(c.minimum).toDouble()));
            // Nothing is stored on a refusal.
            EXPECT_FLOAT_EQ(state_->settings.ProfileMinDepthBelowSonar, 0.5f);
        } else {
            EXPECT_TRUE(host_.messages.empty());
            EXPECT_FLOAT_EQ(state_->settings.ProfileMinDepthBelowSonar, c.minMeters);
            EXPECT_FLOAT_EQ(state_->settings.ProfileMaxDepthBelowSonar, c.maxMeters);
        }
    }
}

TEST_F(DialogTest, ProfileSetupStoresTheChoicesAndOffersAdvancedOnlyForBottomFollowing) {
    Settings& s = state_->settings;
    s.ProfilePointFilter = 1;
    s.ProfileMaxDepthBelowSonar = 0.3f;  // too close to the minimum: the range is shown instead
    ProfilePointSetupDialog dialog(*state_, main_.get());
    dialog.show();
    EXPECT_EQ(Field(dialog, "maxDepthEdit"), "30.0");
    // Advanced is enabled only while bottom following is chosen.
    EXPECT_FALSE(dialog.advancedButton()->isEnabled());
    Child<QRadioButton>(dialog, "bottomFollowing")->click();
    EXPECT_TRUE(dialog.advancedButton()->isEnabled());
    Child<QRadioButton>(dialog, "pointsOnly")->click();
    Child<QCheckBox>(dialog, "artificialBottom")->setChecked(true);
    Child<QRadioButton>(dialog, "largeDots")->click();
    Child<QCheckBox>(dialog, "alongTrack")->setChecked(true);
    Type(dialog, "maxDepthEdit", "60");
    // The choices end as filter 2, display type 3, point type 1, dot size 1 and along-track
    // averaging 1, with 60 m as the maximum depth.
    Click(dialog, "ok");
    EXPECT_EQ(s.ProfilePointFilter, 2);
    EXPECT_EQ(s.ProfileDisplayType, 3);
    EXPECT_EQ(s.ProfilePointType, 1);
    EXPECT_EQ(s.ProfilePointDotSize, 1);
    EXPECT_EQ(s.ProfilePointFilter_g_along_track_avg_sw, 1);
    EXPECT_FLOAT_EQ(s.ProfileMaxDepthBelowSonar, 60.0f);
}

TEST_F(DialogTest, ProfileSetupDefaultsAndDepthArrows) {
    ProfilePointSetupDialog dialog(*state_, main_.get());
    dialog.show();
    Child<QRadioButton>(dialog, "firstReturn")->click();
    Child<QRadioButton>(dialog, "highMix")->click();
    Click(dialog, "defaults");
    EXPECT_TRUE(Child<QRadioButton>(dialog, "bottomFollowing")->isChecked());
    EXPECT_TRUE(Child<QRadioButton>(dialog, "lowMix")->isChecked());
    EXPECT_TRUE(Child<QRadioButton>(dialog, "smallDots")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>(dialog, "artificialBottom")->isChecked());
    // The %4.1f format pads 0.1 to four characters with a leading space.
    EXPECT_EQ(Field(dialog, "minDepthEdit"), " 0.1");
    EXPECT_EQ(Field(dialog, "maxDepthEdit"), "150.0");
    Click(dialog, "minDepthDown");
    // The arrows stop at 0.1 m and 150.0 m; from 0.6, two steps down stop at 0.5.
    EXPECT_EQ(Field(dialog, "minDepthEdit"), " 0.1");
    Click(dialog, "maxDepthUp");
    EXPECT_EQ(Field(dialog, "maxDepthEdit"), "150.0");
    Type(dialog, "maxDepthEdit", "0.6");
    Click(dialog, "maxDepthDown");
    Click(dialog, "maxDepthDown");
    EXPECT_EQ(Field(dialog, "maxDepthEdit"), " 0.5");
}

// --- Advanced Filter Settings -------------------------------------------------

TEST_F(DialogTest, AdvancedFilterSettingsRefusesCountersOutsideOneToTen) {
    // The first three pairs carry a bad Max. Points value; the last carries a valid one with a
    // zero segment count.
    const std::pair<const char*, const char*> refused[] = {{"11", "7"}, {"0", "7"}, {"x", "7"}, {"5", "0"}};
    for (const auto& [maxPoints, segments] : refused) {
        SCOPED_TRACE(std::string(maxPoints) + "/" + segments);
        host_.messages.clear();
        AdvancedFilterSettingsDialog dialog(*state_, main_.get());
        dialog.show();
        Type(dialog, "maxPointsEdit", maxPoints);
        Type(dialog, "segmentsEdit", segments);
        Click(dialog, "ok");
        ASSERT_EQ(host_.messages.size(), 1u);
        EXPECT_EQ(LastCaption(), "Advanced Filter Settings");
        EXPECT_EQ(LastMessage(), std::string(maxPoints) == "5" ? "No. of Segments is out of range!\nUse 1 to 10."
                                                              : "Max. Points is out of range!\nUse 1 to 10.");
        // The Max. Points field is rewritten to 10 after either refusal, even when the typed 5 was
        // valid.
        EXPECT_EQ(Field(dialog, "maxPointsEdit"), "10");  // rewritten
        EXPECT_TRUE(dialog.isVisible());
    }
}

TEST_F(DialogTest, AdvancedFilterSettingsStoresSwitchesPercentageAndCounters) {
    Settings& s = state_->settings;
    s.ProfilePointFilter_g_ol_fil_val = 50;  // 10 % of 500 points
    {
        AdvancedFilterSettingsDialog dialog(*state_, main_.get());
        dialog.show();
        EXPECT_EQ(Field(dialog, "percentageEdit"), "10");
        EXPECT_EQ(Field(dialog, "backgroundLevelEdit"), "0.10");
        // Each percentage step adds one, so 10 % becomes 12 % and is stored as 60, which is 12 %
        // of 500.
        Click(dialog, "percentageUp");
        Click(dialog, "percentageUp");
        Click(dialog, "backgroundLevelDown");
        // The background level stops at 0.10 going down; three steps of 0.01 up reach 0.13.
        EXPECT_EQ(Field(dialog, "backgroundLevelEdit"), "0.10");
        for (int i = 0; i < 3; ++i) Click(dialog, "backgroundLevelUp");
        Type(dialog, "depthBinsEdit", "9");  // typed text of this field is not read
        Type(dialog, "maxPointsEdit", "1");
        Child<QCheckBox>(dialog, "mainFilter")->setChecked(false);
        Child<QCheckBox>(dialog, "showRemoved")->setChecked(true);
        Click(dialog, "ok");
        EXPECT_FALSE(dialog.isVisible());
    }
    EXPECT_EQ(s.ProfilePointFilter_g_ol_fil_val, 60);
    EXPECT_FLOAT_EQ(s.ProfilePointFilter_g_bgd_lev, 0.13f);
    EXPECT_EQ(s.ProfilePointFilter_g_main_filter_sw, 0);
    EXPECT_EQ(s.ProfilePointFilter_g_show_outliers_sw, 1);
    // MaxPoints reads back as typed, while segments and depth bins keep their unchanged 7 and 10.
    const FilterCounters counters = ReadFilterCounters(*state_);
    EXPECT_EQ(counters.MaxPoints, 1);
    EXPECT_EQ(counters.SegmentCount, 7);
    EXPECT_EQ(counters.DepthBinCount, 10);

    AdvancedFilterSettingsDialog again(*state_, main_.get());
    EXPECT_EQ(Field(again, "maxPointsEdit"), "1");
    // A new dialog shows the stored MaxPoints, and Defaults resets the counters, the percentage
    // and the switches.
    Click(again, "defaults");
    EXPECT_EQ(Field(again, "maxPointsEdit"), "10");
    EXPECT_EQ(Field(again, "percentageEdit"), "10");
    EXPECT_TRUE(Child<QCheckBox>(again, "mainFilter")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>(again, "showRemoved")->isChecked());
}

// --- Profile Tilt Angle --------------------------------------------------------

TEST_F(DialogTest, ProfileTiltAngleRefusesBeyondNinetyDegrees) {
    state_->settings.ProfileTiltAngle = 5.0f;
    ProfileTiltAngleDialog dialog(*state_, main_.get());
    dialog.show();
    // 120 exceeds 90, so it is refused and the field is rewritten to the stored 5.0.
    Type(dialog, "tiltEdit", "120");
    Click(dialog, "ok");
    EXPECT_EQ(LastCaption(), "Profile Tilt Angle");
    EXPECT_EQ(LastMessage(), "Profile Tilt Angle is out of range!\nUse -90 to 90 Degrees.");
    EXPECT_EQ(Field(dialog, "tiltEdit"), "5.0");
    Type(dialog, "tiltEdit", "89.95");
    Click(dialog, "tiltUp");
    // From 89.95, one step up clamps at 90.0.
    EXPECT_EQ(Field(dialog, "tiltEdit"), "90.0");
    Type(dialog, "tiltEdit", "-12.5");
    Click(dialog, "ok");
    EXPECT_FLOAT_EQ(state_->settings.ProfileTiltAngle, -12.5f);
    EXPECT_FALSE(dialog.isVisible());
}

// --- Maximum Filesize ---------------------------------------------------------

TEST_F(DialogTest, MaximumFilesizeArrowsStopAt100And1000) {
    MaximumFilesizeBox dialog(*state_, main_.get());
    dialog.show();
    // The field starts at 1000. Steps of 100 stop at 1000 going up, and at 100 after nine of the
    // twelve steps down.
    EXPECT_EQ(Field(dialog, "filesizeEdit"), "1000");
    Click(dialog, "filesizeUp");
    EXPECT_EQ(dialog.Value(), 1000);
    for (int i = 0; i < 12; ++i) Click(dialog, "filesizeDown");
    EXPECT_EQ(dialog.Value(), 100);
    EXPECT_EQ(Field(dialog, "filesizeEdit"), "100");
    Click(dialog, "filesizeUp");
    // Ok stores the value the arrows reached, 100 + 100 = 200, not the typed 555.
    Type(dialog, "filesizeEdit", "555");  // typed text is not read
    Click(dialog, "ok");
    EXPECT_EQ(state_->settings.MaximumFilesize, 200);
}

// --- Video Recording Rate --------------------------------------------------------

TEST_F(DialogTest, VideoRecordingRateRefusesOutOfRangeAndRestoresTheField) {
    // Above the 20.0 limit, below 0.1, and no number at all: each is refused.
    for (const char* typed : {"25", "0.05", "rate"}) {
        SCOPED_TRACE(typed);
        host_.messages.clear();
        VideoRecordingRateDialog dialog(*state_, main_.get());
        dialog.show();
        Type(dialog, "rateEdit", typed);
        Click(dialog, "ok");
        ASSERT_EQ(host_.messages.size(), 1u);
        EXPECT_EQ(LastCaption(), "Video Recording Rate");
        EXPECT_EQ(LastMessage(), "Recording Rate is out of range!\nUse 0.1 to 20.0 frames/sec");
        // The field returns to the stored 3.0, right-aligned in five characters.
        EXPECT_EQ(Field(dialog, "rateEdit"), "  3.0");
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_FLOAT_EQ(state_->settings.RecordVideoRate, 3.0f);
    }
}

TEST_F(DialogTest, VideoRecordingRateSpinClampsAndOkStores) {
    VideoRecordingRateDialog dialog(*state_, main_.get());
    dialog.show();
    Type(dialog, "rateEdit", "0.1");
    Click(dialog, "rateDown");
    // The arrows clamp to 0.1 and 20.0, and Default restores 3.0.
    EXPECT_EQ(Field(dialog, "rateEdit"), "  0.1");
    Type(dialog, "rateEdit", "19.95");
    Click(dialog, "rateUp");
    EXPECT_EQ(Field(dialog, "rateEdit"), " 20.0");
    Click(dialog, "rateUp");
    EXPECT_EQ(Field(dialog, "rateEdit"), " 20.0");
    Click(dialog, "default");
    EXPECT_EQ(Field(dialog, "rateEdit"), "  3.0");
    Type(dialog, "rateEdit", "12.5");
    Click(dialog, "ok");
    EXPECT_FLOAT_EQ(state_->settings.RecordVideoRate, 12.5f);
}

// --- Data Output Setup -------------------------------------------------------

TEST_F(DialogTest, DataOutputSetupClosesFilesOfTypesNoLongerSelected) {
    std::set<OutputFileType> open;
    std::vector<std::string> calls;
    OutputFileOps ops;
    // The fake file operations keep a set of open types and log each open and close, so the
    // dialog's calls can be checked without real files.
    ops.IsOpen = [&](OutputFileType t) { return open.count(t) > 0; };
    ops.Open = [&](OutputFileType t) {
        open.insert(t);
        calls.push_back(t == OutputFileType::S7P ? "open s7p" : "open s7b");
    };
    ops.Close = [&](OutputFileType t) {
        open.erase(t);
        calls.push_back(t == OutputFileType::S7P ? "close s7p" : "close s7b");
    };
    state_->settings.DataOutputType = 1;
    DataOutputSetupDialog dialog(*state_, main_.get(), ops);
    dialog.show();
    auto* s7p = Child<QPushButton>(dialog, "s7pFile");
    auto* s7b = Child<QPushButton>(dialog, "s7bFile");
    EXPECT_EQ(s7p->text(), "Record To .S7P File...");
    EXPECT_TRUE(s7p->isEnabled());
    // With output type 1, only the S7P button is usable.
    EXPECT_FALSE(s7b->isEnabled());
    s7p->click();
    EXPECT_EQ(s7p->text(), "Close .S7P File");
    // Choosing S7B output closes the open S7P file at once.
    Child<QRadioButton>(dialog, "s7bOutput")->click();
    EXPECT_TRUE(open.empty());
    EXPECT_EQ(s7p->text(), "Record To .S7P File...");
    s7b->click();
    EXPECT_EQ(s7b->text(), "Close .S7B File");
    Child<QCheckBox>(dialog, "intensities")->setChecked(false);
    Click(dialog, "cancel");
    // Cancel discards the selection, not what the buttons did.
    EXPECT_EQ(state_->settings.DataOutputType, 1);
    EXPECT_EQ(state_->settings.ProfilePointIntensityOutput, 1);
    // Three calls in order: the S7P open, its close on the type switch, and the S7B open.
    EXPECT_EQ(calls, (std::vector<std::string>{"open s7p", "close s7p", "open s7b"}));

    DataOutputSetupDialog second(*state_, main_.get(), ops);
    second.show();
    // Choosing no output closes the S7B file left open by the first dialog.
    Child<QRadioButton>(second, "none")->click();
    EXPECT_TRUE(open.empty());
    Child<QRadioButton>(second, "s7bOutput")->click();
    Click(second, "ok");
    EXPECT_EQ(state_->settings.DataOutputType, 2);
    // Ok stores type 2 and turns beam output on.
    EXPECT_TRUE(state_->output.BeamOutputOn);
}

TEST_F(DialogTest, DataOutputSetupWithoutFileWritersGreysTheFileButtons) {
    // ProgramOutputFileOps over the fixture's state leaves both file buttons disabled.
    DataOutputSetupDialog dialog(*state_, main_.get(), ProgramOutputFileOps(*state_));
    dialog.show();
    EXPECT_FALSE(Child<QPushButton>(dialog, "s7pFile")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(dialog, "s7bFile")->isEnabled());
}

TEST_F(DialogTest, DataOutputSetupShowsTheDestinationAndThePacketsOfTheLastSecond) {
    testing_udp::LoopbackSocket receiver;
    ASSERT_TRUE(receiver.Bound());
    SonarState& st = *state_;
    st.settings.RemotePort_Output1 = receiver.Port();
    st.geometry.BeamCount = 240;
    // 240 beams and 240 point records give SendS7p something to send.
    st.points.PointRecordCount = 240;
    UpdateWallClock(st);
    ASSERT_TRUE(OpenUdpChannel(st));

    DataOutputSetupDialog dialog(st, main_.get(), ProgramOutputFileOps(st));
    dialog.show();
    auto* destination = Child<QLabel>(dialog, "destination");
    auto* rate = Child<QLabel>(dialog, "packetRate");
    const QString address = QString("Destination: 127.0.0.1, port %1").arg(receiver.Port());
    EXPECT_EQ(destination->text(), address);

    // One second's output: three point packets and two empty datagrams.
    for (int ping = 0; ping < 3; ++ping) SendS7p(st);
    SendEmptyDatagram(st);
    SendEmptyDatagram(st);
    // Receiving all five datagrams shows each one really left the socket before the readout is
    // checked.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(receiver.Receive()) << i;
    // Each refresh reports the packets counted since the previous one, as the readouts 5, 1 and 0
    // below show.
    dialog.RefreshOutputReadout();
    EXPECT_EQ(rate->text(), "Packets sent in the last second: 5");

    // The next second: one more datagram, and a send on a closed socket that does not count.
    SendEmptyDatagram(st);
    ASSERT_TRUE(receiver.Receive());
    // After the close, the next send is not counted, and the destination label gains " (not
    // sending)".
    CloseUdpChannel(st);
    SendEmptyDatagram(st);
    dialog.RefreshOutputReadout();
    EXPECT_EQ(rate->text(), "Packets sent in the last second: 1");
    EXPECT_EQ(destination->text(), address + " (not sending)");
    dialog.RefreshOutputReadout();
    EXPECT_EQ(rate->text(), "Packets sent in the last second: 0");
}

// --- ComPort Setup -----------------------------------------------------------

// COM1..COMn backed by pseudo-terminals, so "Ok" finds real ports to open.
class PseudoTerminalPorts {
public:
    // Opens count pseudo-terminal masters. A master that fails is skipped, so Ready tells whether
    // all count exist.
    PseudoTerminalPorts(SonarState& state, int count) : state_(state) {
        for (int i = 0; i < count; ++i) {
            const int master = posix_openpt(O_RDWR | O_NOCTTY);
            char name[128] = {};
            // ptsname_r yields the slave's path, which the program then opens as the serial
            // device.
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0)
                continue;
            masters_.push_back(master);
            paths_.push_back(name);
        }
        // No pause while ports are set up, so Ok returns at once.
        state.sensors.ports.SetupPause = std::chrono::milliseconds(0);
        // COM n maps to the n-th slave path, counting from 1; any other number gets an empty path.
        // The paths are captured by value.
        state.sensors.ports.DevicePathFor = [paths = paths_](const SonarState&, int com) {
            return com >= 1 && com <= int(paths.size()) ? paths[size_t(com - 1)] : std::string();
        };
    }
    ~PseudoTerminalPorts() {
        // Serial ports the program opened on the slaves are closed before their masters.
        CloseSerialPorts(state_);
        for (int m : masters_) ::close(m);
    }
    bool Ready(int count) const { return int(paths_.size()) == count; }

private:
    SonarState& state_;
    std::vector<int> masters_;
    std::vector<std::string> paths_;
};

TEST_F(DialogTest, ComPortSetupRefusesTheSamePortForTwoEnabledDevices) {
    Settings& s = state_->settings;
    s.ComPortGPS = 0;
    s.ComPortPRH = 1;
    s.ComPortSVEnable = 0;
    s.ComPortSV = 0;  // the same as the GPS, but switched off
    ComPortSetupDialog dialog(*state_, main_.get());
    dialog.show();
    auto* svPort = Child<QComboBox>(dialog, "svPort");
    // A disabled sound velocity device shows a single " N/A" entry in a disabled list.
    EXPECT_EQ(svPort->count(), 1);
    EXPECT_EQ(svPort->currentText(), " N/A");
    EXPECT_FALSE(svPort->isEnabled());
    auto* mruPort = Child<QComboBox>(dialog, "mruPort");
    EXPECT_EQ(mruPort->count(), 32);
    EXPECT_EQ(mruPort->itemText(0), "COM1");
    EXPECT_EQ(mruPort->itemText(31), "COM32");
    EXPECT_EQ(Child<QLabel>(dialog, "mruDevice")->text(), "/dev/ttyS1");
    // From here on COM1..COM5 exist.
    PseudoTerminalPorts ports(*state_, 5);
    ASSERT_TRUE(ports.Ready(5));
    // Index 0 is the GPS port, so Ok is refused and PRH stays at 1.
    mruPort->setCurrentIndex(0);
    Click(dialog, "ok");
    EXPECT_EQ(LastCaption(), "ComPort Setup");
    EXPECT_EQ(LastMessage(), "ComPorts can not be the same.");
    EXPECT_EQ(s.ComPortPRH, 1);
    EXPECT_TRUE(dialog.isVisible());

    mruPort->setCurrentIndex(4);
    Child<QComboBox>(dialog, "gpsSpeed")->setCurrentIndex(1);
    Child<QRadioButton>(dialog, "rmc")->click();
    Child<QRadioButton>(dialog, "sbe37")->click();
    // Index 4 is free, so it is stored, along with GPS speed index 1, heading type 2 for RMC and
    // device type 1 for SBE37. The SV stays disabled.
    Click(dialog, "ok");
    EXPECT_EQ(s.ComPortPRH, 4);
    EXPECT_EQ(s.ComPortGPS_bits_per_second, 1);
    EXPECT_EQ(s.GPSHeadingType, 2);
    EXPECT_EQ(s.SVDeviceType, 1);
    EXPECT_EQ(s.ComPortSVEnable, 0);
    // The enabled devices run on their ports.
    EXPECT_TRUE(PortIsOpen(*state_, SensorDevice::Gps));
    EXPECT_TRUE(PortIsOpen(*state_, SensorDevice::Mru));
    EXPECT_FALSE(PortIsOpen(*state_, SensorDevice::Sv));
}

TEST_F(DialogTest, ComPortSetupDefaultsSetTheLineSettingsOnly) {
    Settings& s = state_->settings;
    s.ComPortGPS_bits_per_second = 5;
    s.ComPortPRH_parity = 0;
    s.ComPortSV_stop_bits = 1;
    PseudoTerminalPorts ports(*state_, 3);
    ASSERT_TRUE(ports.Ready(3));
    ComPortSetupDialog dialog(*state_, main_.get());
    dialog.show();
    Click(dialog, "defaults");
    // Defaults sets speeds, parity and stop bits in the lists but leaves the port choices alone.
    EXPECT_EQ(Child<QComboBox>(dialog, "gpsSpeed")->currentText(), "4800");
    EXPECT_EQ(Child<QComboBox>(dialog, "mruSpeed")->currentText(), "38400");
    EXPECT_EQ(Child<QComboBox>(dialog, "svSpeed")->currentText(), "19200");
    EXPECT_EQ(Child<QComboBox>(dialog, "mruParity")->currentText(), "None");
    EXPECT_EQ(Child<QComboBox>(dialog, "svStopBits")->currentText(), "1");
    EXPECT_EQ(Child<QComboBox>(dialog, "gpsPort")->currentIndex(), s.ComPortGPS);
    Child<QCheckBox>(dialog, "gpsEnable")->setChecked(false);
    // Unchecking the GPS disables its sentence choices.
    EXPECT_FALSE(Child<QRadioButton>(dialog, "gga")->isEnabled());
    Click(dialog, "ok");
    // Only enabled devices that found a port take their line settings.
    EXPECT_EQ(s.ComPortGPS_bits_per_second, 5);
    EXPECT_EQ(s.ComPortGPSEnable, 0);
    // PRH and SV take the default values 3, 2 and 0 on Ok.
    EXPECT_EQ(s.ComPortPRH_bits_per_second, 3);
    EXPECT_EQ(s.ComPortPRH_parity, 2);
    EXPECT_EQ(s.ComPortSV_stop_bits, 0);
}

// gpsd shares the receiver with the rest of the survey computer: chosen, the
// GPS takes no serial port, and the keys go into the settings. Not chosen, the
// settings stay as they were.
TEST_F(DialogTest, ComPortSetupOffersGpsdBesideTheSerialPort) {
    Settings& s = state_->settings;
    s.ComPortGPS = 0;
    s.ComPortPRH = 1;
    s.ComPortSVEnable = 0;
    state_->sensors.gpsd.RetryDelay = std::chrono::milliseconds(50);
    PseudoTerminalPorts ports(*state_, 2);
    ASSERT_TRUE(ports.Ready(2));
    {
        ComPortSetupDialog dialog(*state_, main_.get());
        dialog.show();
        EXPECT_TRUE(Child<QRadioButton>(dialog, "gpsSerial")->isChecked());
        EXPECT_FALSE(Child<QLineEdit>(dialog, "gpsdHost")->isEnabled());
        EXPECT_EQ(Field(dialog, "gpsdHost"), "localhost");
        EXPECT_EQ(Child<QSpinBox>(dialog, "gpsdPort")->value(), 2947);
        Click(dialog, "ok");
        // With serial still chosen, Ok writes none of the optional gpsd keys.
        EXPECT_FALSE(s.GPSSource.has_value());
        EXPECT_FALSE(s.GPSDHost.has_value());
        EXPECT_FALSE(s.GPSDPort.has_value());
        EXPECT_TRUE(PortIsOpen(*state_, SensorDevice::Gps));
    }

    ComPortSetupDialog dialog(*state_, main_.get());
    dialog.show();
    auto* gpsd = Child<QRadioButton>(dialog, "gpsGpsd");
    // Without gpsd support built, the choice is disabled with an explaining tooltip, and the rest
    // of the test is skipped.
    if (!GpsdSupportBuilt()) {
        EXPECT_FALSE(gpsd->isEnabled());
        EXPECT_EQ(gpsd->toolTip().toStdString(), kGpsdNotBuiltText);
        return;
    }
    EXPECT_TRUE(gpsd->isEnabled());
    gpsd->click();
    EXPECT_TRUE(Child<QLineEdit>(dialog, "gpsdHost")->isEnabled());
    EXPECT_FALSE(Child<QComboBox>(dialog, "gpsPort")->isEnabled());
    // Surrounding spaces are trimmed when the host is stored.
    Type(dialog, "gpsdHost", " 127.0.0.1 ");
    Child<QSpinBox>(dialog, "gpsdPort")->setValue(2948);
    // The motion sensor may now take the GPS's port.
    Child<QComboBox>(dialog, "mruPort")->setCurrentIndex(0);
    Click(dialog, "ok");
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(s.GPSSource, 1);
    EXPECT_EQ(s.GPSDHost, "127.0.0.1");
    EXPECT_EQ(s.GPSDPort, 2948);
    EXPECT_EQ(s.ComPortPRH, 0);
    EXPECT_FALSE(PortIsOpen(*state_, SensorDevice::Gps));
    EXPECT_TRUE(PortIsOpen(*state_, SensorDevice::Mru));
    // The GPS now reads from gpsd instead of a serial port.
    EXPECT_TRUE(GpsdSourceOpen(*state_));
}

// --- Placement of every dialog ----------------------------------------------

struct OpenCase {
    const char* title;
    // Shows the dialog modally with the given parent.
    std::function<void(QWidget*, SonarState&)> open;
};

TEST_F(DialogTest, EveryDialogOpensCentredOnTheAnchorInsideTheScreen) {
    const OpenCase cases[] = {
        {"Set Switches", [](QWidget* p, SonarState& s) { OpenSetSwitchesDialog(p, s); }},
        {"Switches", [](QWidget* p, SonarState& s) { OpenSwitchesDialog(p, s); }},
        {"Sound Velocity", [](QWidget* p, SonarState& s) { OpenSoundVelocityDialog(p, s); }},
        {"IP Address", [](QWidget* p, SonarState& s) { OpenIpAddressDialog(p, s); }},
        {"Profile Point Setup", [](QWidget* p, SonarState& s) { OpenProfilePointSetupDialog(p, s); }},
        {"Advanced Filter Settings", [](QWidget* p, SonarState& s) { OpenAdvancedFilterSettingsDialog(p, s); }},
        {"Profile Tilt Angle", [](QWidget* p, SonarState& s) { OpenProfileTiltAngleDialog(p, s); }},
        {"Data Output Setup", [](QWidget* p, SonarState& s) { OpenDataOutputSetupDialog(p, s); }},
        {"Maximum Filesize", [](QWidget* p, SonarState& s) { OpenMaximumFilesizeDialog(p, s); }},
        {"Video Recording Rate", [](QWidget* p, SonarState& s) { OpenVideoRecordingRateDialog(p, s); }},
        {"ComPort Setup", [](QWidget* p, SonarState& s) { OpenComPortSetupDialog(p, s); }},
        {"About Varnok", [](QWidget* p, SonarState& s) { OpenAboutBox(p, s); }},
    };
    main_->show();
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.title);
        QString title;
        QRect geometry;
        QPoint position;
        QSize size;
        // The single-shot timer fires inside the modal dialog's own event loop, records what it
        // shows and rejects it, so open returns. Without a modal widget nothing is recorded, and
        // the title check fails.
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog) return;
            title = dialog->windowTitle();
            geometry = dialog->frameGeometry();
            position = dialog->pos();
            size = dialog->size();
            if (auto* d = qobject_cast<QDialog*>(dialog)) d->reject();
        });
        c.open(main_.get(), *state_);
        EXPECT_EQ(title, c.title);
        const PlacementMetrics metrics = PlacementMetricsFor(main_.get());
        // The position must equal DialogPosition for the main widget's anchor and the dialog's
        // size, and the whole frame must lie on the screen.
        EXPECT_EQ(position, DialogPosition(DialogAnchor(main_.get()), size, metrics));
        EXPECT_TRUE(metrics.screen.contains(geometry)) << geometry.x() << "," << geometry.y() << " "
                                                       << geometry.width() << "x" << geometry.height();
    }
}

TEST(DialogPlacement, RightAndBottomCorrections) {
    // A 1280x1024 screen with caption 20 and a third metric of 18. An anchor of (508, 332) with
    // size 300x200 gives x = 508 - 150 = 358 and y = 332 - 100 + 20 = 252. At x 1200 the right
    // edge would reach 1350, so x becomes 969. At y 950 the dialog would pass the bottom, so y
    // becomes 794.
    const PlacementMetrics m{QRect(0, 0, 1280, 1024), 20, 18};
    // Centred on the anchor, moved down by the caption.
    EXPECT_EQ(DialogPosition({508, 332}, {300, 200}, m), QPoint(358, 252));
    // Passing the right edge: screen width - width - 11.
    EXPECT_EQ(DialogPosition({1200, 332}, {300, 200}, m), QPoint(1280 - 300 - 11, 252));
    // Passing the bottom (with caption and menu): screen height - height - caption - 10.
    EXPECT_EQ(DialogPosition({508, 950}, {300, 200}, m), QPoint(358, 1024 - 200 - 20 - 10));
}

TEST_F(DialogTest, SetSwitchesReopensWhereItWasMoved) {
    main_->show();
    QPoint first, second;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        first = dialog->pos();
        // The first opening is moved to (40, 50) before being rejected.
        dialog->move(40, 50);
        qobject_cast<QDialog*>(dialog)->reject();
    });
    OpenSetSwitchesDialog(main_.get(), *state_);
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        second = dialog->pos();
        qobject_cast<QDialog*>(dialog)->reject();
    });
    OpenSetSwitchesDialog(main_.get(), *state_);
    // The first position is not (40, 50), so the match on the second opening shows the dialog
    // reopens where it was moved.
    EXPECT_NE(first, QPoint(40, 50));
    EXPECT_EQ(second, QPoint(40, 50));
}

TEST_F(DialogTest, AboutBoxShowsVersionAndUdpControl) {
    AboutBox box(*state_, main_.get());
    QStringList texts;
    // All labels are collected so the expected texts can be searched for.
    for (const QLabel* label : box.findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Varnok Multibeam Sonar For Windows"));
    EXPECT_TRUE(texts.contains(" -- UDP Control --"));
    EXPECT_TRUE(texts.contains(QString("Version ") + VARNOK_VERSION));
    EXPECT_EQ(box.windowTitle(), "About Varnok");
}

TEST_F(DialogTest, DialogThatChangedSettingsWritesTheSettingsFile) {
    main_->show();
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<VideoRecordingRateDialog*>(QApplication::activeModalWidget());
        // An ASSERT inside the lambda only leaves the lambda, and the checks after the open then
        // fail.
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>("rateEdit")->setText("7.5");
        dialog->findChild<QPushButton*>("ok")->click();
    });
    // Opening returns true once the dialog has changed settings, and the settings file then holds
    // the new rate.
    EXPECT_TRUE(OpenVideoRecordingRateDialog(main_.get(), *state_));
    QFile file(QDir(folder_.path()).filePath("Varnok.INI"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("RecordVideoRate=7.5"));
}

}  // namespace
}  // namespace varnok
