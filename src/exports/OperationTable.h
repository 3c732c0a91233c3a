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
    /* --- end of digital I/O --- */ \
    /* --- counter/timers (src/counter) --- */ \
    /* --- end of counter/timers --- */ \
    /* --- extension API --- */ \
    EXT(uint32_t, KORVOSIM_AttachBoard, (uint32_t ProductID, uint64_t SerialNumber, uint32_t DriverKind, uint32_t *pBoardID), (ProductID, SerialNumber, DriverKind, pBoardID)) \
    EXT(uint32_t, KORVOSIM_DetachBoard, (uint32_t BoardID), (BoardID)) \
    EXT(uint32_t, KORVOSIM_DetachAll, (void), ()) \
    EXT(uint32_t, KORVO_SetTraceCallback, (KORVO_TRACE_CALLBACK pCallback, void *pContext), (pCallback, pContext)) \
    EXT(uint32_t, KORVO_GetLastError, (void), ())
