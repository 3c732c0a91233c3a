// Direct analog output: single and grouped writes, the busy test against waveform output, the
// board range, the range-limit block and the combined write with the digital outputs.
#include "dac/DacFixture.h"

namespace korvo::test {
namespace {

using DacDirectTest = DacFixture;

TEST_F(DacDirectTest, SingleWritesSetTheirChannel) {
    Plug(kOutputBoard);
    // The value travels in the setup packet's Value field and the channel in Index, so the
    // transfer has no data stage and Requested is 0.
    ASSERT_EQ(DACDirect(0, 5, 0x1234), 0u);
    const auto t = Transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].Request, 179);
    EXPECT_EQ(t[0].Value, 0x1234);
    EXPECT_EQ(t[0].Index, 5);
    EXPECT_EQ(t[0].Requested, 0u);
    EXPECT_EQ(Outputs()[5], 0x1234);
    // Channels run from 0 to 15; 16 is the first one refused, before anything reaches the wire.
    // Transfers() empties the trace on each call, so the check below covers this write alone.
    EXPECT_EQ(DACDirect(0, 16, 1), 487u);
    EXPECT_TRUE(Transfers().empty());
}

TEST_F(DacDirectTest, GroupedWritesBuildSeventeenByteGroups) {
    Plug(kOutputBoard, KORVOSIM_VENDOR_DRIVER);
    // A null pointer is accepted as long as the count is 0; with a count of 1 it gives 998 further
    // down.
    EXPECT_EQ(DACMultiDirect(0, nullptr, 0), 0u);
    EXPECT_TRUE(Transfers().empty());
    // Channel 3 twice: the later entry wins.
    const uint16_t entries[] = {3, 0x1111, 9, 0xBEEF, 3, 0xA5C3};
    // The count is in channel/value pairs, not words: six words make three entries.
    ASSERT_EQ(DACMultiDirect(0, entries, 3), 0u);
    const auto t = Transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].Request, 179);
    EXPECT_EQ(t[0].Value, 0);
    EXPECT_EQ(t[0].Index, 0);
    // Each group of eight channels takes 17 bytes: a mask byte, then eight little-endian values.
    // Channel 3 is bit 3 of the first mask (0x08) with its value at 1 + 2 * 3 = 7. Channel 9 is
    // bit 1 of the second group, which starts at 17, so its mask is 0x02 and its value sits at 17
    // + 1 + 2 * 1 = 20.
    Bytes expected(34, 0);
    expected[0] = 0x08;
    expected[7] = 0xC3, expected[8] = 0xA5;
    expected[17] = 0x02;
    expected[20] = 0xEF, expected[21] = 0xBE;
    EXPECT_EQ(t[0].Data, expected);
    const Samples out = Outputs();
    EXPECT_EQ(out[3], 0xA5C3);
    EXPECT_EQ(out[9], 0xBEEF);
    EXPECT_EQ(out[4], 0);

    // The first pair is valid and the second is not. The whole call is refused, so channel 2 is
    // not written either.
    const uint16_t beyond[] = {2, 1, 16, 1};
    EXPECT_EQ(DACMultiDirect(0, beyond, 2), 487u);
    EXPECT_EQ(DACMultiDirect(0, nullptr, 1), 998u);
    EXPECT_TRUE(Transfers().empty());
}

TEST_F(DacDirectTest, BoardsWithoutTheFeatureSendNothing) {
    Plug(kDigitalBoard);
    // The arguments would be valid on an output board, so each 1349 comes from the board lacking
    // the feature.
    const uint16_t entry[] = {0, 1};
    const uint16_t words[16] = {};
    const uint8_t dio[16] = {};
    EXPECT_EQ(DACDirect(0, 0, 1), 1349u);
    EXPECT_EQ(DACMultiDirect(0, entry, 1), 1349u);
    EXPECT_EQ(DACSetBoardRange(0, 1), 1349u);
    EXPECT_EQ(DACSetChannelCal(0, 0, ":NONE:"), 1349u);
    EXPECT_EQ(DACDIO_WriteAll(0, words, dio), 1349u);
    EXPECT_TRUE(Transfers().empty());
}

TEST_F(DacDirectTest, WritesAreRefusedWhileAWaveformIsOpen) {
    Plug(kOutputBoard);
    double hz = 1000;
    ASSERT_EQ(DACOutputOpen(0, &hz), 0u);
    // Drops what opening the output sent, so the empty trace below speaks only for the two refused
    // writes.
    trace.Take();
    const uint16_t entry[] = {0, 1};
    EXPECT_EQ(DACDirect(0, 0, 1), 4u);
    EXPECT_EQ(DACMultiDirect(0, entry, 1), 4u);
    EXPECT_TRUE(Transfers().empty());
    ASSERT_EQ(DACOutputClose(0), 0u);
    EXPECT_EQ(DACDirect(0, 0, 1), 0u);
}

// The digital-stream board has no direct-write request: the value is played as two samples.
TEST_F(DacDirectTest, StreamBoardPlaysTheValueAsAWaveform) {
    Plug(kStreamBoard);
    ASSERT_EQ(DACDirect(0, 0, 0x0ABC), 0u);
    // Request 189 goes first, then 4 bytes on pipe 2: the value twice, at two bytes a sample.
    EXPECT_EQ(Summary(), (std::vector<std::string>{"189", "out 2:4"}));
    EXPECT_EQ(Waveform(), (Samples{0x0ABC, 0x0ABC}));
    EXPECT_EQ(Outputs(), Samples{0x0ABC});
    // The stream and output used for the write are closed again afterwards; left open, they would
    // make the next direct write busy.
    EXPECT_FALSE(dio::StreamStateOf(0)->Open);
    EXPECT_FALSE(dac::DacStateOf(0)->Open);
    // Only the last entry's counts reach the output; the channel is not sent.
    const uint16_t entries[] = {0, 7, 0, 9};
    ASSERT_EQ(DACMultiDirect(0, entries, 2), 0u);
    EXPECT_EQ(Waveform(), (Samples{9, 9}));
    EXPECT_EQ(DACDirect(0, 1, 0), 487u);
    // The application's own digital stream keeps the DAC from it.
    ASSERT_EQ(DIO_StreamOpen(0, 0), 0u);
    EXPECT_EQ(DACDirect(0, 0, 1), 4u);
    ASSERT_EQ(DIO_StreamClose(0), 0u);
}

TEST_F(DacDirectTest, BoardRange) {
    Plug(kOutputBoard);
    ASSERT_EQ(DACSetBoardRange(0, 3), 0u);
    auto t = Transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].Request, 183);
    EXPECT_EQ(t[0].Value, 3);
    EXPECT_EQ(sim::DacModel::State(*board).Range, 3u);

    // The stream board is asked first, and its output parked at the 0 V code of the range it is
    // in when it asks for that: 0 in the unipolar range, mid-scale in the bipolar one.
    Replug(kStreamBoard);
    // Moves the output off 0 first, then empties the trace and the recorded waveform, so that the
    // samples read below can only come from parking.
    ASSERT_EQ(DACDirect(0, 0, 0x1234), 0u);
    trace.Take();
    Waveform();
    ASSERT_EQ(DACSetBoardRange(0, 99), 0u);
    t = Transfers();
    // The range query, the two transfers that play the parking value (189 and the bulk write), and
    // the range request. The 99 passed in does not reach the wire: Value is 0.
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].RequestType, 0xC0);
    EXPECT_EQ(t[0].Request, 183);
    EXPECT_EQ(t[0].Requested, 2u);
    EXPECT_EQ(t.back().RequestType, 0x40);
    EXPECT_EQ(t.back().Request, 183);
    EXPECT_EQ(t.back().Value, 0);
    EXPECT_EQ(Waveform(), (Samples{0, 0}));
    ASSERT_EQ(sim::DacModel::State(*board).Range, 1u);  // the board switched to bipolar
    ASSERT_EQ(DACSetBoardRange(0, 0), 0u);
    EXPECT_EQ(Waveform(), (Samples{0x8000, 0x8000}));
    // A board that does not ask is not parked.
    sim::DacModel::SetRangeReport(*board, 1, true);
    trace.Take();
    ASSERT_EQ(DACSetBoardRange(0, 0), 0u);
    EXPECT_EQ(Summary(), (std::vector<std::string>{"183", "183"}));
    // The failed transfer is the query. Its error is returned and the range request is not sent.
    board->FailNextTransfer(31);
    EXPECT_EQ(DACSetBoardRange(0, 0), 31u);
    EXPECT_EQ(Summary(), std::vector<std::string>{"183"});
}

TEST_F(DacDirectTest, RangeLimitBlockInEeprom) {
    Plug(kOutputBoard);
    uint8_t limits[32];
    for (int i = 0; i < 32; ++i) limits[i] = static_cast<uint8_t>(0x40 + i);
    ASSERT_EQ(DAC_ZEB_SetRangeLimits(0, limits), 0u);
    auto t = Transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].Request, 162);
    EXPECT_EQ(t[0].Value, 0x1D00);
    // A leading 1 marks the block valid, and the 32 limits follow: 33 bytes, from 0x1D00 up to and
    // including 0x1D20.
    Bytes expected{1};
    expected.insert(expected.end(), limits, limits + 32);
    EXPECT_EQ(t[0].Data, expected);
    EXPECT_EQ(Bytes(board->Eeprom.begin() + 0x1D00, board->Eeprom.begin() + 0x1D21), expected);

    ASSERT_EQ(DAC_ZEB_ClearRangeLimits(0), 0u);
    t = Transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].Request, 162);
    EXPECT_EQ(t[0].Value, 0x1D00);
    EXPECT_EQ(t[0].Index, 0);
    EXPECT_EQ(t[0].Data, Bytes{0x00});
    EXPECT_EQ(board->Eeprom[0x1D00], 0x00);
    EXPECT_EQ(board->Eeprom[0x1D01], 0x40);  // the limits stay, marked invalid

    EXPECT_EQ(DAC_ZEB_SetRangeLimits(0, nullptr), 998u);
    EXPECT_EQ(DAC_ZEB_ClearRangeLimits(31), 2u);  // the index is resolved by the transfer
    EXPECT_TRUE(Transfers().empty());
}

TEST_F(DacDirectTest, CombinedWriteSetsDacsAndDigitalOutputs) {
    Plug(kOutputBoard);
    const uint8_t outputs[2] = {0xFF, 0xFF}, zero[2] = {};
    ASSERT_EQ(DIO_Configure(0, 0, outputs, zero), 0u);
    trace.Take();
    Samples words(16);
    // The high byte carries the channel number, for example 0x0F07 for channel 15, so a swapped or
    // shifted word would show.
    for (uint16_t c = 0; c < 16; ++c) words[c] = static_cast<uint16_t>(0x100 * c + 7);
    const uint8_t dio[2] = {0x5A, 0xC3};
    ASSERT_EQ(DACDIO_WriteAll(0, words.data(), dio), 0u);
    const auto t = Transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].Request, 140);
    // Each part is preceded by its length in bytes: 2 for the digital outputs, then 32 for sixteen
    // 16-bit DAC values.
    Bytes expected{2, 0x5A, 0xC3, 32};
    const Bytes dacBytes = LittleEndian(words);
    expected.insert(expected.end(), dacBytes.begin(), dacBytes.end());
    EXPECT_EQ(t[0].Data, expected);
    EXPECT_EQ(Outputs(), words);
    uint8_t driven[2] = {};
    ASSERT_EQ(KORVOSIM_GetDigitalOutputs(boardId, driven, 2), 0u);
    EXPECT_EQ(driven[0], 0x5A);
    EXPECT_EQ(driven[1], 0xC3);
    EXPECT_EQ(DACDIO_WriteAll(0, nullptr, dio), 1359u);

    Replug(kStreamBoard);
    EXPECT_EQ(DACDIO_WriteAll(0, words.data(), dio), 1349u);
    EXPECT_TRUE(Transfers().empty());
}

TEST_F(DacDirectTest, SimulatedOutputsCheckTheirArguments) {
    Plug(kOutputBoard);
    uint16_t counts[17];
    uint32_t n = 0;
    // The buffer does hold 17 entries; the count is refused because the board has 16 channels.
    EXPECT_EQ(KORVOSIM_GetAnalogOutputs(boardId, counts, 17), 87u);
    EXPECT_EQ(KORVOSIM_GetAnalogOutputs(boardId, nullptr, 1), 87u);
    EXPECT_EQ(KORVOSIM_GetAnalogOutputs(9999, counts, 1), 2u);
    EXPECT_EQ(KORVOSIM_TakeWaveform(boardId, counts, 1, nullptr), 87u);
    EXPECT_EQ(KORVOSIM_TakeWaveform(boardId, nullptr, 1, &n), 87u);
    // A null buffer is fine when no samples are asked for, but the pointer for the count is
    // required even then, as the first of these calls shows.
    EXPECT_EQ(KORVOSIM_TakeWaveform(boardId, nullptr, 0, &n), 0u);
    EXPECT_EQ(n, 0u);
    // The simulator calls take a board id rather than a slot, so this second board can be asked
    // while the first stays plugged in.
    const uint32_t plain = Attach(kDigitalBoard);
    EXPECT_EQ(KORVOSIM_GetAnalogOutputs(plain, counts, 1), 1349u);
    EXPECT_EQ(KORVOSIM_TakeWaveform(plain, counts, 1, &n), 1349u);
}

}  // namespace
}  // namespace korvo::test
