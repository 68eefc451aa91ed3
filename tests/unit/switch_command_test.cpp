/*
 * Checks the switch command that BuildCommand writes for each packet of a ping exchange: the full
 * first command byte for byte, the header-only form of later packets, the packet geometry for each
 * data format, and the copy of each command into the ping record. In normal exchange the record
 * restarts at packet 0 of every ping. In overlapped exchange a ping's packet 0 is built twice,
 * with OverlapPhase 1 and then 2, and the record opens with the previous ping's command. Other
 * tests cover fixed-frequency heads, frequency rounding, the time-stamp lag of the processed
 * return and the record's capacity.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/byte_order.h"
#include "core/timing.h"
#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "state/sonar_state.h"
#include "link/switch_command.h"

namespace varnok {
namespace {

// Factory values, then range and frequency applied once at the factory frequency, so the fields
// derived from them, such as the 200 µs auto pulse for 30 m, are set before BuildCommand runs.
std::unique_ptr<SonarState> LiveState(int overlapped = 0) {
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    state->settings.OverlappedIO = overlapped;
    ForceApplyRangeAndFrequency(*state, float(state->settings.Frequency));
    return state;
}

// Copies only the filled part of the record, the first RecordFill bytes, so comparisons ignore
// whatever lies beyond it.
std::vector<uint8_t> Record(const SonarState& state) {
    return {state.exchange.PingRecord.begin(), state.exchange.PingRecord.begin() + state.exchange.RecordFill};
}

TEST(SwitchCommand, FactoryCommandByteForByte) {
    auto state = LiveState();
    BuildCommand(*state);
    const auto& buffer = state->command.SwitchCommandBuffer;

    // Every byte not written below must be zero, so an unexpected field anywhere in the command
    // fails the comparison.
    std::array<uint8_t, kCommandSize> expected{};
    auto b = std::span<uint8_t>(expected);
    expected[0] = 'Q';
    expected[1] = 'M';
    expected[2] = 'K';
    expected[3] = 'D';
    bytes::PutU16LE(b, 4, 1);
    // The packet size in the header; the geometry table reads the same field back at offset 12.
    bytes::PutI32LE(b, 12, 8676);
    bytes::PutI16LE(b, 16, 11);
    auto block = b.subspan(kCommandHeaderSize);
    bytes::PutU32LE(block, 0, 0);  // normal exchange, transmitting, no trigger
    bytes::PutF32LE(block, 8, 30.0f);
    bytes::PutF32LE(block, 12, 0.0f);
    bytes::PutF32LE(block, 16, 260000.0f);
    bytes::PutF32LE(block, 20, 0.065f);
    bytes::PutF32LE(block, 24, 200e-6f);  // auto pulse for 30 m
    bytes::PutI16LE(block, 32, 500);
    block[34] = 16;
    bytes::PutI32LE(block, 36, 9 + 1);  // filter of the 200 µs band, sent + 1
    bytes::PutF32LE(block, 40, 0.01f);
    bytes::PutI16LE(block, 44, 3);
    block[54] = 24;
    block[55] = 30;
    // ASSERT stops at the first differing byte and reports its offset.
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(buffer[i], expected[i]) << "byte " << i;
}

TEST(SwitchCommand, LaterPacketsCarryTheSameSettingsInAHeaderOnly) {
    auto state = LiveState();
    BuildCommand(*state);
    const auto first = state->command.SwitchCommandBuffer;
    // Packet 0 of a normal exchange sends the whole command.
    EXPECT_EQ(CommandSendLength(*state), kCommandSize);

    // A later packet of the same ping sends only the header.
    state->exchange.PacketNumber = 3;
    BuildCommand(*state);
    EXPECT_EQ(CommandSendLength(*state), kCommandHeaderSize);
    const auto& later = state->command.SwitchCommandBuffer;
    EXPECT_EQ(bytes::GetU16LE(later, 8), 3);
    for (size_t i = 0; i < later.size(); ++i) {
        // Bytes 8 and 9 hold the packet number as a little-endian u16; every other byte must match
        // packet 0.
        if (i == 8 || i == 9) continue;  // the packet number
        ASSERT_EQ(later[i], first[i]) << "byte " << i;
    }
    // The record keeps each part as it was sent: the full command of packet 0, then the header of
    // packet 3.
    EXPECT_EQ(state->exchange.RecordFill, kCommandSize + kCommandHeaderSize);
}

TEST(SwitchCommand, PacketGeometryTable) {
    struct Case {
        int format, bits, points, reduced, packets, size;
    } cases[] = {
        {10, 8, 500, 0, 3, 8676},  {10, 8, 500, 1, 7, 2892},   {10, 8, 1000, 0, 4, 8676},
        {10, 8, 1000, 1, 13, 2892}, {11, 16, 500, 0, 4, 8676}, {11, 16, 500, 1, 13, 2892},
        {11, 8, 1000, 0, 8, 8676},  {11, 16, 1000, 1, 25, 2892},
    };
    for (const Case& c : cases) {
        auto state = LiveState();
        state->settings.DataFormat = c.format;
        state->settings.DataBits = c.bits;
        state->settings.DataPoints = c.points;
        state->settings.ReducedEthernetThroughputEnable = c.reduced;
        BuildCommand(*state);
        // LastPacketIndex counts from zero, so 3 packets give index 2.
        EXPECT_EQ(state->exchange.LastPacketIndex, c.packets - 1) << c.format << "/" << c.points << "/" << c.reduced;
        EXPECT_EQ(state->exchange.PacketSize, c.size);
        EXPECT_EQ(bytes::GetI32LE(state->command.SwitchCommandHeader, 12), c.size);
    }
    // An unknown combination keeps the previous geometry.
    auto state = LiveState();
    state->settings.ReducedEthernetThroughputEnable = 1;
    BuildCommand(*state);
    state->settings.DataFormat = 10;
    state->settings.DataBits = 16;
    BuildCommand(*state);
    EXPECT_EQ(state->exchange.LastPacketIndex, 12);
    EXPECT_EQ(state->exchange.PacketSize, 2892);
}

TEST(SwitchCommand, GainFilterAndTransmitFields) {
    auto state = LiveState();
    state->settings.AutoPulseLength = 0;
    state->settings.LNASwitch = 2;
    state->settings.PGASwitch = 1;
    state->settings.FIRFilter = 0;
    state->settings.Transmit = 1;
    state->settings.ExternalTriggerControl = 3;
    state->settings.ExternalTriggerXmitDelay = 25;
    state->settings.SampleResolution = 1;
    BuildCommand(*state);
    const auto& block = state->command.SwitchCommandBlock;
    EXPECT_EQ(block[54], 24);
    EXPECT_EQ(block[55], 30);
    // FIRFilter 0 goes out as 1, the filter number plus one.
    EXPECT_EQ(bytes::GetI32LE(block, 36), 1);
    // ExternalTriggerControl 3 sets bits 4 and 5 (0b110000), and Transmit=1 sets bit 2 (0b100).
    EXPECT_EQ(bytes::GetU32LE(block, 0), 0b110100u);  // transmit disabled, trigger bits 4-5
    // The trigger delay of 25 goes out as 0.0025, and SampleResolution 1 turns the factory 0.01
    // into 0.001.
    EXPECT_FLOAT_EQ(bytes::GetF32LE(block, 48), 0.0025f);
    EXPECT_FLOAT_EQ(bytes::GetF32LE(block, 40), 0.001f);

    state->settings.PGASwitch = 0;
    state->settings.LNASwitch = 1;
    state->settings.DataFormat = 4;  // an older format: no data bits
    BuildCommand(*state);
    // Both bytes drop by 6 from 24 and 30 when the two gain switches are lowered.
    EXPECT_EQ(block[54], 18);
    EXPECT_EQ(block[55], 24);
    EXPECT_EQ(block[34], 0);
}

TEST(SwitchCommand, EnteredFrequencyIsRoundedAndSentInHertz) {
    auto state = LiveState();
    // Settings hold kilohertz: 243 rounds to the nearest multiple of 5, which is 245, and the
    // block carries 245000 Hz.
    state->settings.Frequency = RoundFrequencyTo5kHz(243);
    BuildCommand(*state);
    EXPECT_EQ(state->settings.Frequency, 245);
    EXPECT_EQ(bytes::GetF32LE(state->command.SwitchCommandBlock, 16), 245000.0f);
}

TEST(SwitchCommand, FixedFrequencyHeadsRunAt2300kHz) {
    for (int serial : {9903, 9904, 10093}) {
        auto state = LiveState();
        state->head.SerialNumber = serial;
        const int rebuilds = state->applied.GeometryRebuilds;
        ApplyFixedFrequencyHead(*state);
        BuildCommand(*state);
        EXPECT_EQ(state->settings.Frequency, 2300);
        EXPECT_EQ(bytes::GetF32LE(state->command.SwitchCommandBlock, 16), 2300000.0f);
        // Moving to 2300 kHz rebuilds the geometry exactly once.
        EXPECT_EQ(state->applied.GeometryRebuilds, rebuilds + 1);
        ApplyFixedFrequencyHead(*state);  // already at 2300: no further rebuild
        EXPECT_EQ(state->applied.GeometryRebuilds, rebuilds + 1);
    }
    auto state = LiveState();
    // Any serial outside the three listed keeps the factory 260 kHz.
    state->head.SerialNumber = 9905;
    ApplyFixedFrequencyHead(*state);
    BuildCommand(*state);
    EXPECT_EQ(state->settings.Frequency, 260);
}

TEST(SwitchCommand, NormalRecordRestartsAtEveryPing) {
    auto state = LiveState();
    for (int ping = 0; ping < 2; ++ping) {
        state->settings.Gain = 5 + ping;
        // Factory geometry has LastPacketIndex 3, so each ping builds packets 0 to 3.
        for (int packet = 0; packet <= state->exchange.LastPacketIndex; ++packet) {
            state->exchange.PacketNumber = packet;
            BuildCommand(*state);
        }
        const auto record = Record(*state);
        // One full command for packet 0 and three headers for packets 1 to 3, so the record was
        // cleared when packet 0 came round again.
        ASSERT_EQ(record.size(), size_t(kCommandSize + 3 * kCommandHeaderSize));
        // The gain at block offset 44 is this ping's own, 5 and then 6, so nothing of the previous
        // ping stays in the record.
        EXPECT_EQ(bytes::GetI16LE(record, kCommandHeaderSize + 44), 5 + ping);
        EXPECT_EQ(bytes::GetU16LE(record, kCommandSize + 2 * kCommandHeaderSize + 8), 3);
    }
}

TEST(SwitchCommand, OverlappedRecordStartsWithThePreviousPingsCommand) {
    auto state = LiveState(1);
    // Before any build the stored previous command is all zero.
    EXPECT_EQ(state->command.PreviousHeader[0], 0);
    for (int ping = 0; ping < 3; ++ping) {
        state->settings.Gain = 10 + ping;
        state->exchange.PacketNumber = 0;
        state->exchange.OverlapPhase = 1;
        EXPECT_EQ(CommandSendLength(*state), kCommandSize);
        BuildCommand(*state);

        state->exchange.OverlapPhase = 2;
        EXPECT_EQ(CommandSendLength(*state), kCommandHeaderSize);  // packet 0 again, header only
        BuildCommand(*state);
        EXPECT_EQ(state->exchange.RecordFill, kCommandSize + kCommandHeaderSize);
        const auto record = Record(*state);
        // Bit 0 of the flag word is set in overlapped exchange, while the factory normal exchange
        // sends 0.
        EXPECT_EQ(bytes::GetU32LE(record, kCommandHeaderSize) & 1u, 1u);
        // The first ping records its own command, every later one the command before.
        EXPECT_EQ(bytes::GetI16LE(record, kCommandHeaderSize + 44), ping == 0 ? 10 : 10 + ping - 1) << ping;
    }
    // The command of the last ping, gain 12, is kept for the next start.
    EXPECT_EQ(bytes::GetI16LE(state->command.PreviousBlock, 44), 12);
}

// The starting command goes out before the completed record is processed and
// written: it must leave that record as it was, its own command at the head.
TEST(SwitchCommand, OverlappedStartLeavesTheCompletedRecordAlone) {
    auto state = LiveState(1);
    PingExchange& x = state->exchange;
    std::vector<uint8_t> completed;
    for (int ping = 0; ping < 3; ++ping) {
        SCOPED_TRACE(ping);
        state->settings.Gain = 20 + ping;
        x.PacketNumber = 0;
        x.OverlapPhase = 1;
        BuildCommand(*state);
        // At the next start the completed record must still be intact, because it is processed and
        // written only after this command goes out.
        if (ping > 0) {
            ASSERT_EQ(x.PingRecordLength, int(completed.size()));
            EXPECT_TRUE(std::equal(completed.begin(), completed.end(), x.PingRecord.begin()));
            // Ping 1 finds ping 0's record with its own gain of 20; ping 2 finds ping 1's record,
            // which opens with ping 0's command, gain 20.
            EXPECT_EQ(bytes::GetI16LE(x.PingRecord, kCommandHeaderSize + 44), ping == 1 ? 20 : 20 + ping - 2);
        }
        // Packet 0 asked for again, then a packet of made-up bytes.
        x.OverlapPhase = 2;
        BuildCommand(*state);
        // Each ping's made-up data differs, 0x40 plus the ping number, so a record carried over
        // from the wrong ping would not compare equal.
        std::vector<uint8_t> packet(size_t(x.PacketSize), uint8_t(0x40 + ping));
        x.AppendToRecord(packet.data(), int(packet.size()));
        // Setting PingRecordLength marks the record as completed, the state the next phase-1 build
        // must leave untouched.
        x.PingRecordLength = x.RecordFill;
        completed = Record(*state);
    }
}

// The head pings on each starting command; in overlapped exchange it answers
// with the ping of the command before, and the pipeline runs for that record
// after the next ping has started.
TEST(SwitchCommand, TheProcessedReturnIsDatedByTheStartThatSentItsCommand) {
    for (int overlapped : {0, 1}) {
        auto state = LiveState(overlapped);
        // A fixed clock keeps the stamps independent of real time, so only the order of starts
        // decides the lag.
        state->timing.UtcNow = [] { return UtcTime{2026, 12, 14, 10, 0, 0, 0}; };
        for (int ping = 0; ping < 5; ++ping) {
            SCOPED_TRACE(::testing::Message() << "overlapped " << overlapped << ", ping " << ping);
            // Each ping's start is recorded before its command is built, as the exchange loop
            // would do.
            UpdatePingStartClock(*state);
            state->exchange.PacketNumber = 0;
            state->exchange.OverlapPhase = 1;
            BuildCommand(*state);
            if (!overlapped) {
                EXPECT_EQ(ReturnStampLag(*state), 0);  // pipeline after this ping's packets
            } else if (ping > 0) {
                // Now the record of the previous exchange is processed: the first holds
                // the first ping, every later one the ping started two starts ago.
                EXPECT_EQ(ReturnStampLag(*state), ping == 1 ? 1 : 2);
            }
        }
    }
}

// After packet 0, repeated builds of packet 1 each append a header, far more than the record can
// hold.
TEST(SwitchCommand, RecordNeverPassesItsCapacity) {
    auto state = LiveState();
    BuildCommand(*state);
    state->exchange.PacketNumber = 1;
    for (int i = 0; i < 1000; ++i) BuildCommand(*state);
    // The fill stops exactly at capacity instead of running past it.
    EXPECT_EQ(state->exchange.RecordFill, kPingRecordCapacity);
}

}  // namespace
}  // namespace varnok
