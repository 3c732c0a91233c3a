// The scan engine that every scan export shares: it prepares the board's configuration block for
// one scan, arms the converter, starts it (or lets the board wait for its trigger, with a thread
// that starts it when the trigger does not come in time), collects the samples from the bulk
// pipe, and reduces them to one value per channel.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "adc/AdcInternal.h"

namespace korvo::adc {

// What one scan leaves for its export: the block as written back for the scan (the range codes
// and the Oversample the samples were taken with), the samples, and the channels scanned.
// Samples are channel-major: the Oversample + 1 conversions of the k-th channel of the scan
// (k = 0 for the start channel) lie at k x (Oversample + 1) onwards, the first a settling sample.
// Boards without the bulk converter leave their immediate inputs here, Oversample 0 and every
// range code 2 (0-5 V), one sample per input.
struct TScan {
    std::array<uint8_t, kScanConfigSize> Config{};
    std::vector<uint16_t> Samples;
    uint8_t StartChannel = 0;
    uint8_t EndChannel = 0;
};

// Runs one scan. `TimeoutMS` 0 is a software start; above 0 the board waits for its trigger and
// the library starts the conversions itself once that many milliseconds have passed, in which
// case a scan that otherwise succeeded gives KORVO_ERROR_TIMEOUT (its samples are there). On
// any other result but 0 the samples are not to be used.
uint32_t RunScan(BoardRef board, TScan &scan, int32_t TimeoutMS);

// The Oversample a scan of `channels` channels runs with: at least 1, so that every channel has
// a kept sample after its settling one, and cut so that the scan takes at most kMaxScanSamples.
uint8_t ScanOversample(uint8_t oversample, uint32_t channels);

// The value of the k-th channel of a scan taken with `oversample`: the mean of its conversions
// after the settling one (an integer sum divided in double precision), or, with oversample 0
// (the immediate inputs), sample k itself.
double ChannelAverage(const std::vector<uint16_t> &samples, uint32_t k, uint8_t oversample);

// Writes the value of every scanned channel c to element c of `pBuf`, and nothing else: counts
// rounded to the nearest, halves to even; volts in the range of the channel's range-code byte.
void StoreCounts(const TScan &scan, uint16_t *pBuf);
void StoreVolts(const TScan &scan, uint8_t rangeShift, double *pBuf);

// Time-out threads whose body is running now, for the tests that show none outlives its scan.
uint32_t RunningTimeoutThreads();

}  // namespace korvo::adc
