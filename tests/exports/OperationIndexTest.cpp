// The library's boundary is the 144 operations of the board family, each under the names the
// naming rules give it: the plain name; the same entry point with a leading underscore, except for
// the nine raw-transfer and handle calls; a VB forwarder, except for those nine and the firmware
// call that is not supported; DACOutputOpenNoClear a second name of DACOutputOpen. 413 names in
// all, and the extension API beside them. The operations are listed here by family, as callers
// know them, independently of the operation table the build derives the exports from.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kOperations = {
    // device table, transfers, enumeration, identity
    "KORVO_CloseDevice", "GenericVendorRead", "GenericVendorWrite", "OXU_GenericBulkIn", "OXU_GenericBulkOut",
    "GetPipes", "GetDeviceHandle", "DEB_SetInterface", "DEB_BulkIn", "DEB_BulkOut", "GetDevices", "ClearDevices",
    "KORVO_ReloadDeviceLinks", "QueryDeviceInfo", "ResolveDeviceIndex", "GetDeviceSerialNumber",
    "GetDeviceUniqueStr", "GetDeviceBySerialNumber", "GetDeviceByEEPROMByte", "GetDeviceByEEPROMData",
    // memory and firmware
    "CustomEEPROMRead", "CustomEEPROMWrite", "KORVO_FlashRead", "KORVO_FlashWrite", "KORVO_FlashEraseSector",
    "KORVO_UploadD15LoFirmwaresByPID", "KORVO_UploadFirmware", "SelectDeviceViaUI",
    // digital I/O
    "KORVO_OfflineWrite1", "KORVO_OfflineRead1", "DIO_Configure", "DIO_ConfigureEx", "DIO_ConfigurationQuery",
    "DIO_ConfigureMasked", "DIO_Write1", "DIO_Write8", "DIO_WriteAll", "DIO_Read1", "DIO_Read8", "DIO_ReadAll",
    "DIO_StreamOpen", "DIO_StreamSetClocks", "DIO_StreamClose", "DIO_StreamFrame", "DIO_SPI_Write", "DIO_SPI_Read",
    "DIO_ZEB_DoSync", "DIO_ZEB_DebounceSet", "DIO_ZEB_DebounceReadAll", "DIO_ZEB_ReadAllString",
    "DIO_Automap_ClearTable", "DIO_Automap_SetTable", "DIO_Automap_AddEntry", "DIO_Automap_SetTickDivisor",
    "DIO_PWM_SetAll", "DIO_Latch_SetDivisor", "DIO_Latch_Reset", "DIO_Latch_Read", "DIO_Deb_SetConfig",
    "DIO_Deb_ReadAll",
    // counters
    "CTR_8254Mode", "CTR_8254Load", "CTR_8254ModeLoad", "CTR_8254ReadModeLoad", "CTR_8254Read",
    "CTR_8254ReadStatus", "CTR_8254ReadAll", "CTR_8254ReadLatched", "CTR_8254SelectGate", "CTR_StartOutputFreq",
    "CTR_SetWaitGates", "CTR_EndWaitGates", "CTR_WaitForGate", "CTR_StartMeasuringPulseWidth",
    "CTR_StopMeasuringPulseWidth", "CTR_GetPulseWidthMeasurement",
    // analog input
    "ADC_GetConfig", "ADC_SetConfig", "ADC_RangeAll", "ADC_Range1", "ADC_ADMode", "ADC_SetScanLimits",
    "ADC_SetOversample", "ADC_QueryCal", "ADC_SetCal", "ADC_SetCalAndSave", "ADC_Initialize", "ADC_GetImmediate",
    "ADC_GetScan", "ADC_GetScanV", "ADC_GetTrigScan", "ADC_GetTrigScanV", "ADC_GetChannelV", "ADC_GetCalRefV",
    "ADC_InitFastITScanV", "ADC_ResetFastITScanV", "ADC_SetFastITScanVChannels", "ADC_GetFastITScanV",
    "ADC_GetITScanV", "ADC_ZEB_InitFastScanV", "ADC_ZEB_ResetFastScanV", "ADC_ZEB_GetFastScanV",
    // analog input streaming
    "ADC_Start", "ADC_Stop", "ADC_BulkAcquire", "ADC_BulkPoll", "ADC_BulkAbort", "ADC_BulkMode",
    "ADC_BulkContinuousCallbackStart", "ADC_BulkContinuousCallbackStartClocked", "ADC_BulkContinuousEnd",
    "ADC_BulkContinuousDebug", "ADC_BulkContinuousRingStart", "ADC_ReadData", "ADC_FullStartRing",
    // analog output
    "DACDirect", "DACMultiDirect", "DACSetBoardRange", "DACSetChannelCal", "DAC_ZEB_SetRangeLimits",
    "DAC_ZEB_ClearRangeLimits", "DACDIO_WriteAll", "DACOutputOpen", "DACOutputOpenNoClear", "DACOutputAbort",
    "DACOutputClose", "DACOutputCloseNoEnd", "DACOutputSetCount", "DACOutputFrame", "DACOutputFrameRaw",
    "DACOutputStatus", "DACOutputStart", "DACOutputSetInterlock", "DACOutputSetClock", "DACOutputProcess",
    // settings and maintenance
    "KORVO_ClearFIFO", "KORVO_GetStreamStatus", "KORVO_SetStreamingBlockSize", "KORVO_ResetChip",
    "KORVO_SaveStateAsDefaults", "KORVO_RestoreFactoryDefaults", "KORVO_SetDefaultsTable",
    "KORVO_GetDefaultsTable", "KORVO_SetGlobalTickRate",
};

const std::set<std::string> kNoAliases = {"ADC_BulkAbort",    "ADC_BulkContinuousDebug", "OXU_GenericBulkIn",
                                          "OXU_GenericBulkOut", "DEB_BulkIn",            "DEB_BulkOut",
                                          "DEB_SetInterface", "GetDeviceHandle",         "GetPipes"};

// The library's own additions beyond the operations (the simulator's KORVOSIM_ names aside).
const std::set<std::string> kLibraryExtensions = {
    "KORVO_SetTraceCallback", "KORVO_GetLastError",     "KORVO_GetRingLoss",   "KORVO_ErrorText",
    "KORVO_SetUsbVendorID",   "KORVO_GetAnalogInputLayout", "KORVO_GetVersion", "KORVO_GetVersionNumber",
    "KORVO_DescribeBoard",    "KORVO_RangeName",        "KORVO_ParseRangeName"};

std::set<std::string> ExportedNames() {
    std::ifstream in(std::string(KORVO_BINARY_DIR) + "/generated/korvo_exports.txt");
    std::set<std::string> names;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names.insert(line);
    }
    return names;
}

TEST(OperationIndex, EveryOperationUnderItsNamesAndNothingElse) {
    ASSERT_EQ(kOperations.size(), 144u);
    std::set<std::string> expected;
    for (const std::string &op : kOperations) {
        expected.insert(op);
        if (kNoAliases.count(op)) continue;
        expected.insert("_" + op);
        if (op != "KORVO_UploadFirmware") expected.insert("VB" + op);
    }
    ASSERT_EQ(expected.size(), 413u);

    std::set<std::string> boundary;
    for (const std::string &name : ExportedNames()) {
        // The extension API: simulated boards, the trace, and the library's own additions.
        if (name.rfind("KORVOSIM_", 0) == 0 || kLibraryExtensions.count(name)) continue;
        boundary.insert(name);
    }
    EXPECT_EQ(boundary, expected);
}

}  // namespace
