/*
 * KORVO: the C interface of the KORVO data-acquisition library.
 *
 * Boards are named by a device index: 0 to 31 name a slot of the library's device table;
 * KORVO_FIRST_DEVICE (-2) means the first present board and KORVO_ONLY_DEVICE (-3) the only one.
 * Every operation returns a 32-bit result code: 0 for success, otherwise an operating-system
 * error number (the table below). No operation lets an exception or a fault escape.
 *
 * Names. Every operation is exported under its plain name. Most are also exported with a leading
 * underscore (the same entry point) and with the prefix VB (a separate function that forwards
 * its arguments unchanged), for callers whose language binds one of those forms. The operations
 * that have neither are OXU_GenericBulkIn, OXU_GenericBulkOut, GetPipes, GetDeviceHandle,
 * DEB_SetInterface, DEB_BulkIn and DEB_BulkOut.
 *
 * Threads. Any thread may call any operation. Enumeration, closing and reconfiguring one board
 * are not serialised against other calls on that board: callers order them.
 */
#ifndef KORVO_H
#define KORVO_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(KORVO_BUILDING_LIBRARY)
#    define KORVO_API __declspec(dllexport)
#  else
#    define KORVO_API __declspec(dllimport)
#  endif
#else
#  define KORVO_API __attribute__((visibility("default")))
#endif

/* ---------------------------------------------------------------------------------------------
 * Result codes. One row each: name, value, meaning. (The table is also the source of the
 * library's own code-to-text lookups.)
 * ------------------------------------------------------------------------------------------- */
#define KORVO_RESULT_CODES(X) \
    X(KORVO_SUCCESS, 0, "success") \
    X(KORVO_ERROR_NO_BOARD, 2, "no board, or nothing started") \
    X(KORVO_ERROR_BUSY, 4, "already open or running") \
    X(KORVO_ERROR_ACCESS_DENIED, 5, "access denied (the board is held elsewhere)") \
    X(KORVO_ERROR_NOT_OPEN, 6, "no open board and no lost board in the slot") \
    X(KORVO_ERROR_INVALID_DATA, 13, "invalid data in a reply or file") \
    X(KORVO_ERROR_TOO_MUCH, 14, "no memory, or a count above its limit") \
    X(KORVO_ERROR_QUEUE_FULL, 21, "the output queue is full") \
    X(KORVO_ERROR_BAD_LENGTH, 24, "a length beyond its area or limit") \
    X(KORVO_ERROR_OUT_OF_AREA, 25, "an address or sector beyond its area") \
    X(KORVO_ERROR_SHORT_DESCRIPTOR, 30, "the device descriptor was shorter than 18 bytes") \
    X(KORVO_ERROR_TRANSFER_FAILED, 31, "a transfer failed without an error number") \
    X(KORVO_ERROR_SHARING_VIOLATION, 32, "the board is held by another handle") \
    X(KORVO_ERROR_SHORT, 38, "a short block, or no acquisition to end") \
    X(KORVO_ERROR_NOT_SUPPORTED, 50, "not supported on this board or driver") \
    X(KORVO_ERROR_SEVERAL_BOARDS, 52, "more than one board is present") \
    X(KORVO_ERROR_INVALID_PARAMETER, 87, "an argument is invalid") \
    X(KORVO_ERROR_BUFFER_TOO_SMALL, 122, "the caller's buffer is too small") \
    X(KORVO_ERROR_ALREADY_EXISTS, 183, "already started") \
    X(KORVO_ERROR_MORE_DATA, 234, "the board sent more data than the buffer holds") \
    X(KORVO_ERROR_NO_MORE_ITEMS, 259, "no more items (past the last pipe of an interface)") \
    X(KORVO_ERROR_OUT_OF_RANGE, 487, "an index, channel or address out of range") \
    X(KORVO_ERROR_ABORTED, 995, "the operation was aborted") \
    X(KORVO_ERROR_BAD_BUFFER, 998, "the caller's buffer cannot be read or written") \
    X(KORVO_ERROR_NO_MEASUREMENT, 1104, "no measurement yet") \
    X(KORVO_ERROR_NOT_CONNECTED, 1167, "the device is not connected") \
    X(KORVO_ERROR_FEATURE_MISSING, 1349, "the board lacks the feature") \
    X(KORVO_ERROR_INTERNAL, 1359, "an unexpected fault inside the operation") \
    X(KORVO_ERROR_INDEX_OUT_OF_RANGE, 1413, "the device index is out of range") \
    X(KORVO_ERROR_TIMEOUT, 1460, "time-out") \
    X(KORVO_ERROR_DEVICE_REMOVED, 1617, "the board is gone") \
    X(KORVO_ERROR_INVALID_BUFFER_SIZE, 1784, "a buffer size that is not allowed")

#ifdef __cplusplus
/* In C++ the codes are 32-bit unsigned constants, the type every operation returns. */
#define KORVO_RESULT_CONSTANT_ROW(name, value, text) inline constexpr uint32_t name = value##u;
KORVO_RESULT_CODES(KORVO_RESULT_CONSTANT_ROW)
#undef KORVO_RESULT_CONSTANT_ROW
#else
enum KORVO_RESULT {
#define KORVO_RESULT_ENUM_ROW(name, value, text) name = value,
    KORVO_RESULT_CODES(KORVO_RESULT_ENUM_ROW)
#undef KORVO_RESULT_ENUM_ROW
};
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define KORVO_FIRST_DEVICE 0xFFFFFFFEu /* -2: the first present board */
#define KORVO_ONLY_DEVICE 0xFFFFFFFDu  /* -3: the only present board (52 when there are several) */

/* Bulk pipe IDs: endpoint address, bit 7 set for IN. */
#define KORVO_PIPE_IN_6 0x86u
#define KORVO_PIPE_IN_2 0x82u
#define KORVO_PIPE_OUT_2 0x02u
#define KORVO_PIPE_OUT_6 0x06u

/* =============================================================================================
 * Device table and enumeration
 * =========================================================================================== */

/* Finds boards not yet held (vendor-driver boards first, then generic-driver boards), gives each
 * the lowest free slot, reads the product ID of every newly attached board and returns the mask
 * of present boards (bit i for slot i). A lost slot is never reused until it is acknowledged, so
 * a board plugged in again comes back in another slot. Boards beyond the 32nd are not opened. */
KORVO_API uint32_t GetDevices(void);

/* Acknowledges every lost board (its slot becomes free) and probes every present board that
 * answers the name request; a board that no longer answers becomes lost. Returns 0. */
KORVO_API uint32_t ClearDevices(void);

/* Closes every slot (open boards closed, lost boards acknowledged), then enumerates afresh:
 * slot numbers can change. Returns 0. */
KORVO_API uint32_t KORVO_ReloadDeviceLinks(void);

/* Closes the slot's handles and frees it, or acknowledges a lost slot.
 * 0; 6 for a slot that has neither an open nor a lost board; 1413, 2 or 52 for the index. */
KORVO_API uint32_t KORVO_CloseDevice(uint32_t DeviceIndex);

/* =============================================================================================
 * Identity
 * =========================================================================================== */

/* Describes the board in a slot, enumerating first when the slot is empty. Each out-pointer may
 * be null. pPID receives the USB product ID, pDIOBytes the number of 8-line digital bytes,
 * pCounters the number of 8254 counter blocks. The name: *pNameSize is the capacity of pName on
 * entry and the name's length in characters on return; min(capacity, length + 1) bytes are
 * copied, so a buffer longer than the name ends with a zero byte and a shorter one holds the
 * name cut to the capacity without one. Characters outside Latin-1 read "?". A board model that
 * has no name gives length 0. */
KORVO_API uint32_t QueryDeviceInfo(uint32_t DeviceIndex, uint32_t *pPID, uint32_t *pNameSize, char *pName,
                                   uint32_t *pDIOBytes, uint32_t *pCounters);

/* The device index of a slot: resolves -2 and -3 like every operation, without enumerating or
 * touching the board. Returns the slot (0 to 31) or 0xFFFFFFFF; KORVO_GetLastError() tells why:
 * 0, 1413, 2 or 52. A plain slot number is returned as it is, present or not. */
KORVO_API uint32_t ResolveDeviceIndex(uint32_t DeviceIndex);

/* The board's 64-bit serial number. 50 when the board has none (all ones is stored then). */
KORVO_API uint32_t GetDeviceSerialNumber(uint32_t DeviceIndex, uint64_t *pSerialNumber);

/* The serial number as bytes, lowest first: min(*pStrLength, 8) bytes are copied to pUniqueStr;
 * *pStrLength is not changed. 50, and nothing copied, for a board without a serial number. */
KORVO_API uint32_t GetDeviceUniqueStr(uint32_t DeviceIndex, uint32_t *pStrLength, void *pUniqueStr);

/* The lowest slot whose board has this serial number, or 0xFFFFFFFF. Every present board is read
 * on the way. The last-error value is not set. */
KORVO_API uint32_t GetDeviceBySerialNumber(uint64_t SerialNumber);

/* The lowest slot whose first user EEPROM byte equals Data, or 0xFFFFFFFF. KORVO_GetLastError():
 * 0 for exactly one match, 52 when several boards match (the lowest is returned), 2 for none. */
KORVO_API uint32_t GetDeviceByEEPROMByte(uint8_t Data);

/* As GetDeviceByEEPROMByte for DataSize bytes at user EEPROM address StartAddress. DataSize 0
 * returns the first present board (as ResolveDeviceIndex(-2)); above 256, 0xFFFFFFFF with last
 * error 24; an area beyond the 256 user bytes matches nothing (last error 2); a null pData with a
 * non-zero size gives last error 87. */
KORVO_API uint32_t GetDeviceByEEPROMData(uint32_t StartAddress, uint32_t DataSize, void *pData);

/* =============================================================================================
 * EEPROM and flash
 * =========================================================================================== */

/* Reads *DataSize bytes of the 256-byte user EEPROM area from StartAddress; *DataSize becomes the
 * count delivered. 25 for an address above 255 and 24 for an area past 255, both checked before
 * the device index (so also for an index that names no board). */
KORVO_API uint32_t CustomEEPROMRead(uint32_t DeviceIndex, uint32_t StartAddress, uint32_t *DataSize, void *pData);

/* Writes DataSize bytes to the user EEPROM area, 32 bytes per request; stops at the first failing
 * request (what was written stays). 25 and 24 as for the read, before the device index. */
KORVO_API uint32_t CustomEEPROMWrite(uint32_t DeviceIndex, uint32_t StartAddress, uint32_t DataSize, void *pData);

/* Reads flash from byte address StartAddress (below 0x100000) in one request; an odd *DataSize is
 * rounded down to whole 16-bit words and then becomes the count delivered. 1349 without flash, 25
 * for the address, 24 for an area past 0x100000. */
KORVO_API uint32_t KORVO_FlashRead(uint32_t DeviceIndex, uint32_t StartAddress, uint32_t *DataSize, void *pData);

/* Writes flash at byte address StartAddress (below 0x200000), 4096 bytes per request; an odd
 * DataSize is rounded down. Stops at the first failing request. 1349, 25, 24 as for the read. */
KORVO_API uint32_t KORVO_FlashWrite(uint32_t DeviceIndex, uint32_t StartAddress, uint32_t DataSize, void *pData);

/* Erases one 65536-byte flash sector (it then reads 0xFF). 25 for a sector that is negative or not
 * below the board's sector count; 1349 without flash. */
KORVO_API uint32_t KORVO_FlashEraseSector(uint32_t DeviceIndex, int32_t Sector);

/* =============================================================================================
 * Device settings and maintenance
 * =========================================================================================== */

/* Empties the board's FIFOs by one of four methods: 0, 1, 5 or 86 (87 for any other). 1349 on a
 * board without the FIFO requests. */
KORVO_API uint32_t KORVO_ClearFIFO(uint32_t DeviceIndex, uint32_t Method);

/* The board's 32-bit stream status word (stored only on success). 1349 as for KORVO_ClearFIFO. */
KORVO_API uint32_t KORVO_GetStreamStatus(uint32_t DeviceIndex, uint32_t *pStatus);

/* Sets the largest single bulk transfer of the board's streams: bytes for analog acquisition,
 * 16-bit samples for digital streaming. 1 to 32505856; rounded up to a multiple of 512 on boards
 * with bulk analog input and then of 256 on boards with digital streaming. Lasts until the board
 * is reopened (31744 after each open). 1349 on a board that streams neither; 87 out of range. */
KORVO_API uint32_t KORVO_SetStreamingBlockSize(uint32_t DeviceIndex, uint32_t BlockSize);

/* Restarts the board's USB controller: holds its processor in reset, then lets it run. */
KORVO_API uint32_t KORVO_ResetChip(uint32_t DeviceIndex);

/* Stores the board's present state as its power-on defaults; returns the board to its factory
 * defaults. Both need firmware with the newer command set (50 otherwise). */
KORVO_API uint32_t KORVO_SaveStateAsDefaults(uint32_t DeviceIndex);
KORVO_API uint32_t KORVO_RestoreFactoryDefaults(uint32_t DeviceIndex);

/* Writes *pLength bytes (at most 1024, else 24) as the board's table of power-on defaults. The
 * table is the board's: the library moves it whole. 50 without the newer command set. */
KORVO_API uint32_t KORVO_SetDefaultsTable(uint32_t DeviceIndex, void *pTable, uint32_t *pLength);

/* Reads up to *pLength bytes (at most 1024, else 24) of the defaults table into pTable; *pLength
 * becomes the count delivered and the bytes beyond it keep their values. On failure the table and
 * the length are unchanged. 50 without the newer command set. */
KORVO_API uint32_t KORVO_GetDefaultsTable(uint32_t DeviceIndex, void *pTable, uint32_t *pLength);

/* Sets the board's global tick from a divisor of its 12 MHz base clock: *pRate in Hz goes in, the
 * rate produced comes back (0 stops the tick). 50 without the newer command set. */
KORVO_API uint32_t KORVO_SetGlobalTickRate(uint32_t DeviceIndex, double *pRate);

/* =============================================================================================
 * Firmware upload
 * =========================================================================================== */

/* Loads firmware into every board that waits for it and has an image in pFileList, a text of lines
 * "PID=file" (PID in hex; lines that are empty or start with ";" are skipped; for a PID listed
 * twice the later line wins). Images are Intel HEX files; a file that cannot be read or whose
 * records are malformed or fail their checksum is skipped. Product IDs match with bit 15 clear.
 * Returns the number of boards loaded, with KORVO_GetLastError() 0 (1359 after an unexpected
 * fault). Loaded boards restart and are found by the next GetDevices. */
KORVO_API uint32_t KORVO_UploadD15LoFirmwaresByPID(const char *pFileList);

/* Not supported: 50. Has no VB form. */
KORVO_API uint32_t KORVO_UploadFirmware(void);

/* Reserved: reads none of its arguments and returns 50. */
KORVO_API uint32_t SelectDeviceViaUI(void *Reserved1, void *Reserved2, void *Reserved3, void *Reserved4,
                                     void *Reserved5, void *Reserved6, void *Reserved7);

/* =============================================================================================
 * Generic transfers. A transfer that finds the board unplugged returns 1617; the slot is then
 * lost and answers 1617 until KORVO_CloseDevice or ClearDevices acknowledges it.
 * =========================================================================================== */

/* Vendor read (request type 0xC0) of *pDataSize bytes into pData. On success *pDataSize holds the
 * number of bytes delivered. 998 for a null pDataSize, or a null pData with a non-zero size.
 * On a vendor-driver board a failed read returns the error number and keeps the slot. */
KORVO_API uint32_t GenericVendorRead(uint32_t DeviceIndex, uint8_t Request, uint16_t Value, uint16_t Index,
                                     uint32_t *pDataSize, void *pData);

/* Vendor write (request type 0x40) of DataSize bytes from pData (0 allowed, pData may then be
 * null). 998 for a null pData with a non-zero size. */
KORVO_API uint32_t GenericVendorWrite(uint32_t DeviceIndex, uint8_t Request, uint16_t Value, uint16_t Index,
                                      uint32_t DataSize, void *pData);

/* One bulk-in transfer of up to DataSize bytes on PipeID (0x86 or 0x82). A short transfer is a
 * success: *pBytesRead tells how much arrived. Blocks until the board sends. pData and
 * pBytesRead must be valid (87 otherwise). */
KORVO_API uint32_t OXU_GenericBulkIn(uint32_t DeviceIndex, uint32_t PipeID, void *pData, uint32_t DataSize,
                                     uint32_t *pBytesRead);

/* One bulk-out transfer of DataSize bytes on PipeID (0x02 or 0x06); *pBytesWritten receives the
 * count moved. */
KORVO_API uint32_t OXU_GenericBulkOut(uint32_t DeviceIndex, uint32_t PipeID, void *pData, uint32_t DataSize,
                                      uint32_t *pBytesWritten);

/* Lists the pipes of a generic-driver board's interface: *pPipeCount is the capacity of pPipes on
 * entry and the interface's endpoint count on return; each entry is the pipe ID in bits 0-7 and
 * the pipe type (0 control, 1 isochronous, 2 bulk, 3 interrupt) from bit 8; entries not filled
 * read 0xFFFFFFFF. 50 on a vendor-driver board. */
KORVO_API uint32_t GetPipes(uint32_t DeviceIndex, uint32_t *pPipeCount, uint32_t *pPipes);

/* The calling thread's handle to the board, truncated to its low 32 bits. */
KORVO_API uint32_t GetDeviceHandle(uint32_t DeviceIndex, uint32_t *pHandle);

/* Alternate interfaces are not supported: the prologue's code, else 50. */
KORVO_API uint32_t DEB_SetInterface(uint32_t DeviceIndex, uint16_t Interface);
/* Not supported: 50, arguments not read. */
KORVO_API uint32_t DEB_BulkIn(uint32_t DeviceIndex, uint32_t PipeID, void *pData, uint32_t DataSize);
/* OXU_GenericBulkOut without the count. */
KORVO_API uint32_t DEB_BulkOut(uint32_t DeviceIndex, uint32_t PipeID, void *pData, uint32_t DataSize);

/* =============================================================================================
 * Digital I/O
 * =========================================================================================== */

/* --- end of digital I/O --- */

/* =============================================================================================
 * Counter/timers
 * =========================================================================================== */

/* --- end of counter/timers --- */

/* =============================================================================================
 * Extension API: simulated boards, the transfer trace and the thread's last error. These names
 * have no underscore or VB forms.
 * =========================================================================================== */

#define KORVOSIM_GENERIC_DRIVER 0u    /* found by the generic-driver pass */
#define KORVOSIM_VENDOR_DRIVER 1u     /* found by the vendor-driver pass */
#define KORVOSIM_AWAITING_FIRMWARE 2u /* on the firmware interface until an image is loaded */

/* Plugs in a simulated board. It is found by the next enumeration (GetDevices,
 * KORVO_ReloadDeviceLinks, a QueryDeviceInfo on an empty slot). A serial number of 0 leaves the
 * board without one. 0; 87 for an unknown driver kind or a null pBoardID. */
KORVO_API uint32_t KORVOSIM_AttachBoard(uint32_t ProductID, uint64_t SerialNumber, uint32_t DriverKind,
                                        uint32_t *pBoardID);
/* Unplugs a simulated board: its transfers fail from now on and blocked bulk reads wake with the
 * device-gone error. 0; 2 for an unknown board ID. */
KORVO_API uint32_t KORVOSIM_DetachBoard(uint32_t BoardID);
/* Unplugs every simulated board. 0. */
KORVO_API uint32_t KORVOSIM_DetachAll(void);

/* One transfer as the board sees it, in USB terms (never the driver's request header). */
typedef struct KORVO_TRACE_RECORD {
    uint32_t DeviceIndex;   /* slot; 0xFFFFFFFF for a handle outside the table */
    uint32_t Kind;          /* 0 control, 1 bulk in, 2 bulk out */
    uint8_t RequestType;    /* control only: 0xC0, 0x40 or 0x80 */
    uint8_t Request;
    uint16_t Value;
    uint16_t Index;
    uint32_t PipeID;        /* bulk only */
    uint32_t Requested;     /* bytes asked for (wLength or the bulk size) */
    uint32_t Transferred;   /* bytes moved */
    const uint8_t *pData;   /* the bytes sent, or received; valid during the callback only */
    uint32_t Result;        /* the transfer's result code */
} KORVO_TRACE_RECORD;

#define KORVO_TRACE_CONTROL 0u
#define KORVO_TRACE_BULK_IN 1u
#define KORVO_TRACE_BULK_OUT 2u

typedef void (*KORVO_TRACE_CALLBACK)(const KORVO_TRACE_RECORD *pRecord, void *pContext);

/* Calls pCallback after every transfer the library makes, on the thread that made it, with
 * pContext. NULL turns the trace off. The callback must not call back into the library. 0. */
KORVO_API uint32_t KORVO_SetTraceCallback(KORVO_TRACE_CALLBACK pCallback, void *pContext);

/* The calling thread's last-error value (on Windows the same value as GetLastError()). The lookups
 * that return an index report their status here. */
KORVO_API uint32_t KORVO_GetLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* KORVO_H */
