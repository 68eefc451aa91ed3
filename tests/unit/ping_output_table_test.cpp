// The outputs table: the rows the pipeline, the converter and the command line walk.

#include "engine/outputs/ping_output.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "engine/batch_conversion.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"

namespace varnok {
namespace {

// Walks PingOutputs() in table order, recording each name and checking that every row has the
// Ping, IsOpen and Path hooks. A row with a NameEnding is a converter row: it must also supply
// Open, Close and Interrupt and ask for points, beams or both.
TEST(PingOutputTable, RowsRunInPingOrderAndConverterRowsCanBeOpenedAndClosed) {
    std::vector<std::string> order;
    std::set<std::string> names;
    for (const PingOutput* row : PingOutputs()) {
        SCOPED_TRACE(row->Name);
        order.push_back(row->Name);
        // insert(...).second is false when the name is already in the set, so a second row with
        // the same name fails here.
        EXPECT_TRUE(names.insert(row->Name).second) << "names are unique";
        EXPECT_NE(row->Ping, nullptr);
        EXPECT_NE(row->IsOpen, nullptr);
        EXPECT_NE(row->Path, nullptr);
        // Rows without a NameEnding are checked only for the three hooks above.
        if (row->NameEnding) {
            EXPECT_NE(row->Open, nullptr);
            EXPECT_NE(row->Close, nullptr);
            EXPECT_NE(row->Interrupt, nullptr);
            EXPECT_NE(row->NameEnding, nullptr);
            EXPECT_TRUE(row->Needs.Points || row->Needs.Beams) << "a conversion computes something";
        }
    }
    // The beam path must know whether the point path advanced the ping counter;
    // the empty datagram goes out only after every other output had its turn.
    EXPECT_EQ(order, (std::vector<std::string>{"S7P", "S7B", "XTF", "SOUNDINGS", "SOUNDINGS-GPKG", "S7Z", "QGK"}));
    // The table may not grow past kMaxPingOutputs rows. A new row means updating the expected
    // order above, and this bound if it is reached.
    EXPECT_LE(PingOutputs().size(), kMaxPingOutputs);
}

// FindPingOutput ignores case: "s7b" finds the S7B row. A name that no row has, such as "S7",
// gives nullptr. OutputNameBeside keeps the directory, lower-cases the stem and puts the row's
// ending in place of ".QGK". The XTF ending also adds "_sss". For the bare name "ab" the result is
// just "S7B".
TEST(PingOutputTable, LookupsAndNamesBesideTheSource) {
    EXPECT_EQ(FindPingOutput("s7b"), &OutputFor(ConversionType::S7B));
    EXPECT_EQ(FindPingOutput("XTF"), &OutputFor(ConversionType::XTF));
    EXPECT_EQ(FindPingOutput("S7"), nullptr);
    EXPECT_EQ(OutputNameBeside(OutputFor(ConversionType::S7P), "/Data/Line1.QGK"), "/Data/line1.S7P");
    EXPECT_EQ(OutputNameBeside(OutputFor(ConversionType::XTF), "/Data/Line1.QGK"), "/Data/line1_sss.XTF");
    EXPECT_EQ(OutputNameBeside(OutputFor(ConversionType::S7B), "ab"), "S7B");
}

// RowState<T> creates a T on first use for one (SonarState, row) pair and returns that same object
// on later calls. FindRowState only looks, and gives nullptr when there is none. DropRowState
// removes the object.
TEST(PingOutputTable, RowStateBelongsToOneSonarStateUntilDropped) {
    struct Counted {
        int pings = 0;
    };
    auto a = std::make_unique<SonarState>();
    auto b = std::make_unique<SonarState>();
    const PingOutput& xtf = OutputFor(ConversionType::XTF);
    const PingOutput& s7p = OutputFor(ConversionType::S7P);
    EXPECT_EQ(FindRowState<Counted>(*a, xtf), nullptr);
    // The value is set to 3, then incremented through a second lookup. Reading back 4 shows that
    // both calls reached the same object.
    RowState<Counted>(*a, xtf).pings = 3;
    ++RowState<Counted>(*a, xtf).pings;
    EXPECT_EQ(RowState<Counted>(*a, xtf).pings, 4);
    EXPECT_EQ(FindRowState<Counted>(*b, xtf), nullptr) << "each conversion has its own";
    EXPECT_EQ(FindRowState<Counted>(*a, s7p), nullptr) << "each row has its own";
    // After the drop, the lookup finds nothing again, as it did before the first RowState call.
    DropRowState(*a, xtf);
    EXPECT_EQ(FindRowState<Counted>(*a, xtf), nullptr);
}

// Each case starts from factory values, so only the needs decide the result. Points alone give
// detection 1, output type 1 and beams off. Beams alone give detection 0, type 2 and beams on.
// Both give 1, 2 and on.
TEST(PingOutputTable, ConversionNeedsBecomeTheSettingsOfThePass) {
    const struct {
        OutputNeeds needs;
        int detection, dataOutput;
        bool beams;
    } cases[] = {
        {{.Points = true}, 1, 1, false},
        {{.Beams = true}, 0, 2, true},
        {{.Points = true, .Beams = true}, 1, 2, true},
    };
    for (const auto& c : cases) {
        auto state = std::make_unique<SonarState>();
        LoadFactoryValues(*state);
        ApplyConversionNeeds(*state, c.needs);
        EXPECT_EQ(state->settings.ProfilePointDetection, c.detection);
        EXPECT_EQ(state->settings.DataOutputType, c.dataOutput);
        EXPECT_EQ(state->output.BeamOutputOn, c.beams);
    }
    // A default Settings lets the beams share the point pass. ProfilePointType 1 separates them.
    Settings settings;
    EXPECT_TRUE(BeamsShareThePointPass(settings));
    settings.ProfilePointType = 1;  // the artificial bottom marks the beam image
    EXPECT_FALSE(BeamsShareThePointPass(settings));
}

}  // namespace
}  // namespace varnok
