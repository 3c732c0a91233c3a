// The one table of exported operations. Everything about the library's boundary is derived from
// it: the VB forwarding functions (VBForwarders.cpp), the ELF version script and the underscore
// aliases (cmake/GenerateExports.cmake), the Windows .def file, and the export-table tests.
//
// One row per operation, one line per row (the build scripts read this file line by line):
//   OP_UV(return type, name, (parameters), (arguments))   plain, _underscore alias and VB variant
//   OP_U (return type, name, (parameters), (arguments))   plain and _underscore alias
//   OP_N (return type, name, (parameters), (arguments))   plain name only
//   OP_ALIAS(second name, operation)                      a second plain name of an OP_UV row,
//                                                         with its own _ and VB names
//   EXT  (return type, name, (parameters), (arguments))   the extension API: plain name only
//
// The underscore alias is the same entry point as the plain name; the VB variant is a separate
// function that forwards its arguments unchanged.
#pragma once

// Expands to one macro call per row, so whoever uses the table passes five macros that decide what
// a row becomes, and a kind that isn't wanted gets a macro with an empty body. With the VB
// forwarder, the KORVO_CloseDevice row turns into VBKORVO_CloseDevice(uint32_t DeviceIndex)
// returning KORVO_CloseDevice(DeviceIndex). The argument list must repeat the parameter names in
// order, since two swapped uint32_t arguments would still compile. Nothing separates the rows, so
// each macro supplies its own semicolon or body. Every line but the last needs its backslash, and
// notes between rows must be block comments, because a // would swallow all the rows after it.
#define KORVO_OPERATION_TABLE(OP_UV, OP_U, OP_N, OP_ALIAS, EXT) \
    OP_UV(uint32_t, KORVO_CloseDevice, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, GenericVendorRead, (uint32_t DeviceIndex, uint8_t Request, uint16_t Value, uint16_t Index, uint32_t *pDataSize, void *pData), (DeviceIndex, Request, Value, Index, pDataSize, pData)) \
    OP_UV(uint32_t, GenericVendorWrite, (uint32_t DeviceIndex, uint8_t Request, uint16_t Value, uint16_t Index, uint32_t DataSize, void *pData), (DeviceIndex, Request, Value, Index, DataSize, pData)) \
    OP_N(uint32_t, OXU_GenericBulkIn, (uint32_t DeviceIndex, uint32_t PipeID, void *pData, uint32_t DataSize, uint32_t *pBytesRead), (DeviceIndex, PipeID, pData, DataSize, pBytesRead)) \
    OP_N(uint32_t, OXU_GenericBulkOut, (uint32_t DeviceIndex, uint32_t PipeID, void *pData, uint32_t DataSize, uint32_t *pBytesWritten), (DeviceIndex, PipeID, pData, DataSize, pBytesWritten)) \
    OP_N(uint32_t, GetPipes, (uint32_t DeviceIndex, uint32_t *pPipeCount, uint32_t *pPipes), (DeviceIndex, pPipeCount, pPipes)) \
    OP_N(uint32_t, GetDeviceHandle, (uint32_t DeviceIndex, uint32_t *pHandle), (DeviceIndex, pHandle)) \
    OP_N(uint32_t, DEB_SetInterface, (uint32_t DeviceIndex, uint16_t Interface), (DeviceIndex, Interface)) \
    OP_N(uint32_t, DEB_BulkIn, (uint32_t DeviceIndex, uint32_t PipeID, void *pData, uint32_t DataSize), (DeviceIndex, PipeID, pData, DataSize)) \
    OP_N(uint32_t, DEB_BulkOut, (uint32_t DeviceIndex, uint32_t PipeID, void *pData, uint32_t DataSize), (DeviceIndex, PipeID, pData, DataSize)) \
    OP_UV(uint32_t, GetDevices, (void), ()) \
    OP_UV(uint32_t, ClearDevices, (void), ()) \
    OP_UV(uint32_t, KORVO_ReloadDeviceLinks, (void), ()) \
    OP_UV(uint32_t, QueryDeviceInfo, (uint32_t DeviceIndex, uint32_t *pPID, uint32_t *pNameSize, char *pName, uint32_t *pDIOBytes, uint32_t *pCounters), (DeviceIndex, pPID, pNameSize, pName, pDIOBytes, pCounters)) \
    OP_UV(uint32_t, ResolveDeviceIndex, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, GetDeviceSerialNumber, (uint32_t DeviceIndex, uint64_t *pSerialNumber), (DeviceIndex, pSerialNumber)) \
    OP_UV(uint32_t, GetDeviceUniqueStr, (uint32_t DeviceIndex, uint32_t *pStrLength, void *pUniqueStr), (DeviceIndex, pStrLength, pUniqueStr)) \
    OP_UV(uint32_t, GetDeviceBySerialNumber, (uint64_t SerialNumber), (SerialNumber)) \
    OP_UV(uint32_t, GetDeviceByEEPROMByte, (uint8_t Data), (Data)) \
    OP_UV(uint32_t, GetDeviceByEEPROMData, (uint32_t StartAddress, uint32_t DataSize, void *pData), (StartAddress, DataSize, pData)) \
    OP_UV(uint32_t, CustomEEPROMRead, (uint32_t DeviceIndex, uint32_t StartAddress, uint32_t *DataSize, void *pData), (DeviceIndex, StartAddress, DataSize, pData)) \
    OP_UV(uint32_t, CustomEEPROMWrite, (uint32_t DeviceIndex, uint32_t StartAddress, uint32_t DataSize, void *pData), (DeviceIndex, StartAddress, DataSize, pData)) \
    OP_UV(uint32_t, KORVO_FlashRead, (uint32_t DeviceIndex, uint32_t StartAddress, uint32_t *DataSize, void *pData), (DeviceIndex, StartAddress, DataSize, pData)) \
    OP_UV(uint32_t, KORVO_FlashWrite, (uint32_t DeviceIndex, uint32_t StartAddress, uint32_t DataSize, void *pData), (DeviceIndex, StartAddress, DataSize, pData)) \
    OP_UV(uint32_t, KORVO_FlashEraseSector, (uint32_t DeviceIndex, int32_t Sector), (DeviceIndex, Sector)) \
    OP_UV(uint32_t, KORVO_ClearFIFO, (uint32_t DeviceIndex, uint32_t Method), (DeviceIndex, Method)) \
    OP_UV(uint32_t, KORVO_GetStreamStatus, (uint32_t DeviceIndex, uint32_t *pStatus), (DeviceIndex, pStatus)) \
    OP_UV(uint32_t, KORVO_SetStreamingBlockSize, (uint32_t DeviceIndex, uint32_t BlockSize), (DeviceIndex, BlockSize)) \
    OP_UV(uint32_t, KORVO_ResetChip, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, KORVO_SaveStateAsDefaults, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, KORVO_RestoreFactoryDefaults, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, KORVO_SetDefaultsTable, (uint32_t DeviceIndex, void *pTable, uint32_t *pLength), (DeviceIndex, pTable, pLength)) \
    OP_UV(uint32_t, KORVO_GetDefaultsTable, (uint32_t DeviceIndex, void *pTable, uint32_t *pLength), (DeviceIndex, pTable, pLength)) \
    OP_UV(uint32_t, KORVO_SetGlobalTickRate, (uint32_t DeviceIndex, double *pRate), (DeviceIndex, pRate)) \
    OP_UV(uint32_t, KORVO_UploadD15LoFirmwaresByPID, (const char *pFileList), (pFileList)) \
    OP_U(uint32_t, KORVO_UploadFirmware, (void), ()) \
    OP_UV(uint32_t, SelectDeviceViaUI, (void *Reserved1, void *Reserved2, void *Reserved3, void *Reserved4, void *Reserved5, void *Reserved6, void *Reserved7), (Reserved1, Reserved2, Reserved3, Reserved4, Reserved5, Reserved6, Reserved7)) \
    /* --- digital I/O: configuration, streaming, peripherals (src/dio) --- */ \
    OP_UV(uint32_t, DIO_Configure, (uint32_t DeviceIndex, uint8_t bTristate, const void *pOutMask, const void *pData), (DeviceIndex, bTristate, pOutMask, pData)) \
    OP_UV(uint32_t, DIO_ConfigureEx, (uint32_t DeviceIndex, const void *pOutMask, const void *pData, const void *pTristateMask), (DeviceIndex, pOutMask, pData, pTristateMask)) \
    OP_UV(uint32_t, DIO_ConfigurationQuery, (uint32_t DeviceIndex, void *pOutMask, void *pTristateMask), (DeviceIndex, pOutMask, pTristateMask)) \
    OP_UV(uint32_t, DIO_ConfigureMasked, (uint32_t DeviceIndex, const void *pOuts, const void *pOutsMask, const void *pData, const void *pDataMask, const void *pTristates, const void *pTristatesMask), (DeviceIndex, pOuts, pOutsMask, pData, pDataMask, pTristates, pTristatesMask)) \
    OP_UV(uint32_t, DIO_Write1, (uint32_t DeviceIndex, uint32_t BitIndex, uint8_t bData), (DeviceIndex, BitIndex, bData)) \
    OP_UV(uint32_t, DIO_Write8, (uint32_t DeviceIndex, uint32_t ByteIndex, uint8_t Data), (DeviceIndex, ByteIndex, Data)) \
    OP_UV(uint32_t, DIO_WriteAll, (uint32_t DeviceIndex, const void *pData), (DeviceIndex, pData)) \
    OP_UV(uint32_t, DIO_Read1, (uint32_t DeviceIndex, uint32_t BitIndex, uint8_t *pBit), (DeviceIndex, BitIndex, pBit)) \
    OP_UV(uint32_t, DIO_Read8, (uint32_t DeviceIndex, uint32_t ByteIndex, uint8_t *pData), (DeviceIndex, ByteIndex, pData)) \
    OP_UV(uint32_t, DIO_ReadAll, (uint32_t DeviceIndex, void *pData), (DeviceIndex, pData)) \
    OP_UV(uint32_t, KORVO_OfflineWrite1, (uint32_t DeviceIndex, uint32_t Location, uint16_t Value), (DeviceIndex, Location, Value)) \
    OP_UV(uint32_t, KORVO_OfflineRead1, (uint32_t DeviceIndex, uint32_t Location, uint16_t *pValue), (DeviceIndex, Location, pValue)) \
    OP_UV(uint32_t, DIO_StreamOpen, (uint32_t DeviceIndex, uint32_t bIsRead), (DeviceIndex, bIsRead)) \
    OP_UV(uint32_t, DIO_StreamSetClocks, (uint32_t DeviceIndex, double *pReadClockHz, double *pWriteClockHz), (DeviceIndex, pReadClockHz, pWriteClockHz)) \
    OP_UV(uint32_t, DIO_StreamFrame, (uint32_t DeviceIndex, uint32_t FramePoints, uint16_t *pFrameData, uint32_t *pBytesTransferred), (DeviceIndex, FramePoints, pFrameData, pBytesTransferred)) \
    OP_UV(uint32_t, DIO_StreamClose, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, DIO_SPI_Write, (uint32_t DeviceIndex, uint8_t Address, uint8_t Reg, uint8_t Value), (DeviceIndex, Address, Reg, Value)) \
    OP_UV(uint32_t, DIO_SPI_Read, (uint32_t DeviceIndex, uint8_t Address, uint8_t Reg, uint8_t *pValue), (DeviceIndex, Address, Reg, pValue)) \
    OP_UV(uint32_t, DIO_ZEB_DoSync, (uint32_t DeviceIndex, double *pRateHz, double *pTiming1, double *pTiming2, double *pTiming3), (DeviceIndex, pRateHz, pTiming1, pTiming2, pTiming3)) \
    OP_UV(uint32_t, DIO_ZEB_DebounceSet, (uint32_t DeviceIndex, uint16_t DebounceCounts), (DeviceIndex, DebounceCounts)) \
    OP_UV(uint32_t, DIO_ZEB_DebounceReadAll, (uint32_t DeviceIndex, void *pData), (DeviceIndex, pData)) \
    OP_UV(uint32_t, DIO_ZEB_ReadAllString, (uint32_t DeviceIndex, void *pBuffer, uint32_t *pSize), (DeviceIndex, pBuffer, pSize)) \
    OP_UV(uint32_t, DIO_Automap_ClearTable, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, DIO_Automap_SetTable, (uint32_t DeviceIndex, const void *pTable, uint32_t *pLength), (DeviceIndex, pTable, pLength)) \
    OP_UV(uint32_t, DIO_Automap_AddEntry, (uint32_t DeviceIndex, const uint16_t *pEntry), (DeviceIndex, pEntry)) \
    OP_UV(uint32_t, DIO_Automap_SetTickDivisor, (uint32_t DeviceIndex, const uint8_t *pDivisor), (DeviceIndex, pDivisor)) \
    OP_UV(uint32_t, DIO_PWM_SetAll, (uint32_t DeviceIndex, const uint8_t *pLeading, const void *pTable, uint32_t *pLength), (DeviceIndex, pLeading, pTable, pLength)) \
    OP_UV(uint32_t, DIO_Latch_SetDivisor, (uint32_t DeviceIndex, const uint8_t *pDivisor), (DeviceIndex, pDivisor)) \
    OP_UV(uint32_t, DIO_Latch_Reset, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, DIO_Latch_Read, (uint32_t DeviceIndex, void *pFirst, void *pSecond, void *pThird, uint32_t *pLength), (DeviceIndex, pFirst, pSecond, pThird, pLength)) \
    OP_UV(uint32_t, DIO_Deb_SetConfig, (uint32_t DeviceIndex, const void *pConfig, const uint32_t *pLength), (DeviceIndex, pConfig, pLength)) \
    OP_UV(uint32_t, DIO_Deb_ReadAll, (uint32_t DeviceIndex, void *pData), (DeviceIndex, pData)) \
    EXT(uint32_t, KORVOSIM_SetDigitalInputs, (uint32_t BoardID, const uint8_t *pData, uint32_t Size), (BoardID, pData, Size)) \
    EXT(uint32_t, KORVOSIM_GetDigitalOutputs, (uint32_t BoardID, uint8_t *pData, uint32_t Size), (BoardID, pData, Size)) \
    /* --- end of digital I/O --- */ \
    /* --- counter/timers (src/counter) --- */ \
    OP_UV(uint32_t, CTR_8254Mode, (uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex, uint32_t Mode), (DeviceIndex, BlockIndex, CounterIndex, Mode)) \
    OP_UV(uint32_t, CTR_8254Load, (uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex, uint32_t LoadValue), (DeviceIndex, BlockIndex, CounterIndex, LoadValue)) \
    OP_UV(uint32_t, CTR_8254ModeLoad, (uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex, uint32_t Mode, uint16_t LoadValue), (DeviceIndex, BlockIndex, CounterIndex, Mode, LoadValue)) \
    OP_UV(uint32_t, CTR_8254ReadModeLoad, (uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex, uint32_t Mode, uint16_t LoadValue, uint16_t *pReadValue), (DeviceIndex, BlockIndex, CounterIndex, Mode, LoadValue, pReadValue)) \
    OP_UV(uint32_t, CTR_8254Read, (uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex, uint16_t *pReadValue), (DeviceIndex, BlockIndex, CounterIndex, pReadValue)) \
    OP_UV(uint32_t, CTR_8254ReadStatus, (uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex, uint16_t *pReadValue, uint8_t *pStatus), (DeviceIndex, BlockIndex, CounterIndex, pReadValue, pStatus)) \
    OP_UV(uint32_t, CTR_8254ReadAll, (uint32_t DeviceIndex, uint16_t *pData), (DeviceIndex, pData)) \
    OP_UV(uint32_t, CTR_8254ReadLatched, (uint32_t DeviceIndex, uint8_t *pData), (DeviceIndex, pData)) \
    OP_UV(uint32_t, CTR_8254SelectGate, (uint32_t DeviceIndex, uint32_t GateIndex), (DeviceIndex, GateIndex)) \
    OP_UV(uint32_t, CTR_StartOutputFreq, (uint32_t DeviceIndex, uint32_t BlockIndex, double *pHz), (DeviceIndex, BlockIndex, pHz)) \
    OP_UV(uint32_t, CTR_SetWaitGates, (uint32_t DeviceIndex, uint8_t GateA, uint8_t GateB), (DeviceIndex, GateA, GateB)) \
    OP_UV(uint32_t, CTR_EndWaitGates, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, CTR_WaitForGate, (uint32_t DeviceIndex, uint8_t GateIndex, uint8_t *pContent), (DeviceIndex, GateIndex, pContent)) \
    OP_UV(uint32_t, CTR_StartMeasuringPulseWidth, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, CTR_StopMeasuringPulseWidth, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, CTR_GetPulseWidthMeasurement, (uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex, uint16_t *pReadValue), (DeviceIndex, BlockIndex, CounterIndex, pReadValue)) \
    EXT(uint32_t, KORVOSIM_SetCounterGate, (uint32_t BoardID, uint32_t Gate, uint32_t bHigh), (BoardID, Gate, bHigh)) \
    /* --- end of counter/timers --- */ \
    /* --- analog input: configuration, calibration, scans (src/adc) --- */ \
    OP_UV(uint32_t, ADC_GetConfig, (uint32_t DeviceIndex, uint8_t *pConfigBuf, uint32_t *ConfigBufSize), (DeviceIndex, pConfigBuf, ConfigBufSize)) \
    OP_UV(uint32_t, ADC_SetConfig, (uint32_t DeviceIndex, uint8_t *pConfigBuf, uint32_t *ConfigBufSize), (DeviceIndex, pConfigBuf, ConfigBufSize)) \
    OP_UV(uint32_t, ADC_RangeAll, (uint32_t DeviceIndex, uint8_t *pGainCodes, uint32_t bInputMode), (DeviceIndex, pGainCodes, bInputMode)) \
    OP_UV(uint32_t, ADC_Range1, (uint32_t DeviceIndex, uint32_t ChannelGroup, uint8_t GainCode, uint32_t bInputMode), (DeviceIndex, ChannelGroup, GainCode, bInputMode)) \
    OP_UV(uint32_t, ADC_ADMode, (uint32_t DeviceIndex, uint8_t TriggerMode, uint8_t CalMode), (DeviceIndex, TriggerMode, CalMode)) \
    OP_UV(uint32_t, ADC_SetScanLimits, (uint32_t DeviceIndex, uint32_t StartChannel, uint32_t EndChannel), (DeviceIndex, StartChannel, EndChannel)) \
    OP_UV(uint32_t, ADC_SetOversample, (uint32_t DeviceIndex, uint8_t Oversample), (DeviceIndex, Oversample)) \
    OP_UV(uint32_t, ADC_QueryCal, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, ADC_SetCal, (uint32_t DeviceIndex, const char *CalFileName), (DeviceIndex, CalFileName)) \
    OP_UV(uint32_t, ADC_SetCalAndSave, (uint32_t DeviceIndex, const char *CalFileName, const char *SaveFileName), (DeviceIndex, CalFileName, SaveFileName)) \
    OP_UV(uint32_t, ADC_Initialize, (uint32_t DeviceIndex, uint8_t *pConfigBuf, uint32_t *ConfigBufSize, const char *CalFileName), (DeviceIndex, pConfigBuf, ConfigBufSize, CalFileName)) \
    OP_UV(uint32_t, ADC_GetImmediate, (uint32_t DeviceIndex, uint32_t Channel, uint16_t *pData), (DeviceIndex, Channel, pData)) \
    OP_UV(uint32_t, ADC_GetScan, (uint32_t DeviceIndex, uint16_t *pBuf), (DeviceIndex, pBuf)) \
    OP_UV(uint32_t, ADC_GetScanV, (uint32_t DeviceIndex, double *pBuf), (DeviceIndex, pBuf)) \
    OP_UV(uint32_t, ADC_GetTrigScan, (uint32_t DeviceIndex, uint16_t *pBuf, int32_t TimeoutMS), (DeviceIndex, pBuf, TimeoutMS)) \
    OP_UV(uint32_t, ADC_GetTrigScanV, (uint32_t DeviceIndex, double *pBuf, int32_t TimeoutMS), (DeviceIndex, pBuf, TimeoutMS)) \
    OP_UV(uint32_t, ADC_GetChannelV, (uint32_t DeviceIndex, uint32_t ChannelIndex, double *pVolts), (DeviceIndex, ChannelIndex, pVolts)) \
    OP_UV(uint32_t, ADC_GetCalRefV, (uint32_t DeviceIndex, uint32_t CalRefIndex, double *pVolts), (DeviceIndex, CalRefIndex, pVolts)) \
    EXT(uint32_t, KORVOSIM_SetAnalogInput, (uint32_t BoardID, uint32_t Channel, double Volts), (BoardID, Channel, Volts)) \
    EXT(uint32_t, KORVOSIM_SetConverterError, (uint32_t BoardID, double GainFactor, double OffsetCounts), (BoardID, GainFactor, OffsetCounts)) \
    EXT(uint32_t, KORVOSIM_TriggerADC, (uint32_t BoardID), (BoardID)) \
    /* --- end of analog input --- */ \
    /* --- analog output: direct writes, calibration, waveforms (src/dac) --- */ \
    OP_UV(uint32_t, DACDirect, (uint32_t DeviceIndex, uint16_t Channel, uint16_t Counts), (DeviceIndex, Channel, Counts)) \
    OP_UV(uint32_t, DACMultiDirect, (uint32_t DeviceIndex, const uint16_t *pDACData, uint32_t DACDataCount), (DeviceIndex, pDACData, DACDataCount)) \
    OP_UV(uint32_t, DACSetBoardRange, (uint32_t DeviceIndex, uint32_t RangeCode), (DeviceIndex, RangeCode)) \
    OP_UV(uint32_t, DACSetChannelCal, (uint32_t DeviceIndex, uint32_t Channel, const char *CalFileName), (DeviceIndex, Channel, CalFileName)) \
    OP_UV(uint32_t, DAC_ZEB_SetRangeLimits, (uint32_t DeviceIndex, const uint8_t *pData), (DeviceIndex, pData)) \
    OP_UV(uint32_t, DAC_ZEB_ClearRangeLimits, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, DACDIO_WriteAll, (uint32_t DeviceIndex, const uint16_t *pDACData, const uint8_t *pDIOData), (DeviceIndex, pDACData, pDIOData)) \
    OP_UV(uint32_t, DACOutputOpen, (uint32_t DeviceIndex, double *ClockHz), (DeviceIndex, ClockHz)) \
    OP_ALIAS(DACOutputOpenNoClear, DACOutputOpen) \
    OP_UV(uint32_t, DACOutputAbort, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, DACOutputClose, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, DACOutputCloseNoEnd, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, DACOutputSetCount, (uint32_t DeviceIndex, uint32_t NewCount), (DeviceIndex, NewCount)) \
    OP_UV(uint32_t, DACOutputFrame, (uint32_t DeviceIndex, uint32_t FramePoints, const uint16_t *FrameData), (DeviceIndex, FramePoints, FrameData)) \
    OP_UV(uint32_t, DACOutputFrameRaw, (uint32_t DeviceIndex, uint32_t FramePoints, const uint16_t *FrameData), (DeviceIndex, FramePoints, FrameData)) \
    OP_UV(uint32_t, DACOutputStatus, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, DACOutputStart, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, DACOutputSetInterlock, (uint32_t DeviceIndex, uint32_t bInterlock), (DeviceIndex, bInterlock)) \
    OP_UV(uint32_t, DACOutputSetClock, (uint32_t DeviceIndex, double *ClockHz), (DeviceIndex, ClockHz)) \
    OP_UV(uint32_t, DACOutputProcess, (uint32_t DeviceIndex, double *ClockHz, uint32_t NumSamples, const uint16_t *pSampleData), (DeviceIndex, ClockHz, NumSamples, pSampleData)) \
    EXT(uint32_t, KORVOSIM_GetAnalogOutputs, (uint32_t BoardID, uint16_t *pCounts, uint32_t Count), (BoardID, pCounts, Count)) \
    EXT(uint32_t, KORVOSIM_TakeWaveform, (uint32_t BoardID, uint16_t *pSamples, uint32_t Capacity, uint32_t *pCount), (BoardID, pSamples, Capacity, pCount)) \
    /* --- end of analog output --- */ \
    /* --- bulk acquisition and fast scans (src/acquisition/Bulk*, src/adc/FastScan*) --- */ \
    OP_UV(uint32_t, ADC_BulkAcquire, (uint32_t DeviceIndex, uint32_t BufSize, uint16_t *pBuf), (DeviceIndex, BufSize, pBuf)) \
    OP_UV(uint32_t, ADC_BulkPoll, (uint32_t DeviceIndex, uint32_t *BytesLeft), (DeviceIndex, BytesLeft)) \
    OP_N(uint32_t, ADC_BulkAbort, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, ADC_BulkMode, (uint32_t DeviceIndex, uint32_t BulkMode), (DeviceIndex, BulkMode)) \
    OP_UV(uint32_t, ADC_Start, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, ADC_Stop, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, ADC_InitFastITScanV, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, ADC_SetFastITScanVChannels, (uint32_t DeviceIndex, uint32_t NewChannels), (DeviceIndex, NewChannels)) \
    OP_UV(uint32_t, ADC_GetFastITScanV, (uint32_t DeviceIndex, double *pBuf), (DeviceIndex, pBuf)) \
    OP_UV(uint32_t, ADC_ResetFastITScanV, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, ADC_GetITScanV, (uint32_t DeviceIndex, double *pBuf), (DeviceIndex, pBuf)) \
    OP_UV(uint32_t, ADC_ZEB_InitFastScanV, (uint32_t DeviceIndex), (DeviceIndex)) \
    OP_UV(uint32_t, ADC_ZEB_GetFastScanV, (uint32_t DeviceIndex, double *pBuf), (DeviceIndex, pBuf)) \
    OP_UV(uint32_t, ADC_ZEB_ResetFastScanV, (uint32_t DeviceIndex), (DeviceIndex)) \
    /* --- end of bulk acquisition and fast scans --- */ \
    /* --- continuous and ring acquisition (src/acquisition) --- */ \
    OP_UV(uint32_t, ADC_BulkContinuousCallbackStart, (uint32_t DeviceIndex, uint32_t BufSize, uint32_t BaseBufCount, uint32_t Context, PContCallback pCallback), (DeviceIndex, BufSize, BaseBufCount, Context, pCallback)) \
    OP_UV(uint32_t, ADC_BulkContinuousCallbackStartClocked, (uint32_t DeviceIndex, uint32_t BufSize, uint32_t BaseBufCount, uint32_t Context, PContCallback pCallback, double *Hz), (DeviceIndex, BufSize, BaseBufCount, Context, pCallback, Hz)) \
    OP_UV(uint32_t, ADC_BulkContinuousEnd, (uint32_t DeviceIndex, uint32_t *pIOStatus), (DeviceIndex, pIOStatus)) \
    OP_N(uint32_t, ADC_BulkContinuousDebug, (uint32_t DeviceIndex, uint32_t *Blanks, uint32_t *Accessings, uint32_t *GotDatas), (DeviceIndex, Blanks, Accessings, GotDatas)) \
    OP_UV(uint32_t, ADC_BulkContinuousRingStart, (uint32_t DeviceIndex, uint32_t RingBufSize, uint32_t PacketsPerBuf), (DeviceIndex, RingBufSize, PacketsPerBuf)) \
    OP_UV(uint32_t, ADC_ReadData, (uint32_t DeviceIndex, const uint8_t *pConfigBuf, uint32_t *pScans, double *pData, double Timeout), (DeviceIndex, pConfigBuf, pScans, pData, Timeout)) \
    OP_UV(uint32_t, ADC_FullStartRing, (uint32_t DeviceIndex, uint8_t *pConfigBuf, uint32_t *ConfigBufSize, const char *CalFileName, double *Hz, uint32_t RingBufSize, uint32_t PacketsPerBuf), (DeviceIndex, pConfigBuf, ConfigBufSize, CalFileName, Hz, RingBufSize, PacketsPerBuf)) \
    EXT(uint32_t, KORVO_GetRingLoss, (uint32_t DeviceIndex, uint64_t *pSamplesLost), (DeviceIndex, pSamplesLost)) \
    /* --- end of continuous and ring acquisition --- */ \
    /* --- simulated streaming converter (src/sim) --- */ \
    EXT(uint32_t, KORVOSIM_SetAnalogSignal, (uint32_t BoardID, uint32_t Channel, uint32_t Shape, double Hz, double Amplitude, double Offset), (BoardID, Channel, Shape, Hz, Amplitude, Offset)) \
    EXT(uint32_t, KORVOSIM_SetStreamSource, (uint32_t BoardID, uint32_t Source), (BoardID, Source)) \
    EXT(uint32_t, KORVOSIM_SetStreamPacing, (uint32_t BoardID, uint32_t bPaced), (BoardID, bPaced)) \
    /* --- end of simulated streaming converter --- */ \
    /* --- extension API --- */ \
    EXT(uint32_t, KORVOSIM_AttachBoard, (uint32_t ProductID, uint64_t SerialNumber, uint32_t DriverKind, uint32_t *pBoardID), (ProductID, SerialNumber, DriverKind, pBoardID)) \
    EXT(uint32_t, KORVOSIM_DetachBoard, (uint32_t BoardID), (BoardID)) \
    EXT(uint32_t, KORVOSIM_DetachAll, (void), ()) \
    EXT(uint32_t, KORVO_SetTraceCallback, (KORVO_TRACE_CALLBACK pCallback, void *pContext), (pCallback, pContext)) \
    EXT(uint32_t, KORVO_GetLastError, (void), ()) \
    EXT(const char *, KORVO_ErrorText, (uint32_t Code), (Code)) \
    EXT(uint32_t, KORVO_SetUsbVendorID, (uint32_t VendorID), (VendorID)) \
    EXT(uint32_t, KORVO_GetAnalogInputLayout, (uint32_t DeviceIndex, uint32_t *pChannels, uint32_t *pChannelsPerRangeCode), (DeviceIndex, pChannels, pChannelsPerRangeCode)) \
    /* --- library version, board description and range names --- */ \
    EXT(const char *, KORVO_GetVersion, (void), ()) \
    EXT(uint32_t, KORVO_GetVersionNumber, (void), ()) \
    EXT(uint32_t, KORVO_DescribeBoard, (uint32_t DeviceIndex, KORVO_BOARD_DESCRIPTION *pDescription), (DeviceIndex, pDescription)) \
    EXT(const char *, KORVO_RangeName, (uint32_t Code), (Code)) \
    EXT(uint32_t, KORVO_ParseRangeName, (const char *pName, uint32_t *pCode), (pName, pCode)) \
    /* --- simulator: models and recorded inputs --- */ \
    EXT(uint32_t, KORVOSIM_ListModels, (uint32_t *pProductIDs, uint32_t Capacity, uint32_t *pCount), (pProductIDs, Capacity, pCount)) \
    EXT(uint32_t, KORVOSIM_DescribeModel, (uint32_t ProductID, KORVO_BOARD_DESCRIPTION *pDescription), (ProductID, pDescription)) \
    EXT(uint32_t, KORVOSIM_SetAnalogSamples, (uint32_t BoardID, uint32_t Channel, const double *pVolts, uint32_t Count, double Rate), (BoardID, Channel, pVolts, Count, Rate)) \
    EXT(const char *, KORVOSIM_SignalShapeName, (uint32_t Shape), (Shape))
