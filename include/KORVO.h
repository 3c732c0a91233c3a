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
 * DEB_SetInterface, DEB_BulkIn, DEB_BulkOut, ADC_BulkAbort and ADC_BulkContinuousDebug;
 * KORVO_UploadFirmware has the underscore form only. DACOutputOpenNoClear is a second name of
 * DACOutputOpen. 144 operations, 413 names.
 *
 * Threads. Any thread may call any operation. Enumeration, closing and reconfiguring one board
 * are not serialised against other calls on that board: callers order them. An acquisition is
 * started and ended by one controlling thread; other threads may watch it meanwhile
 * (ADC_BulkContinuousDebug, KORVO_GetRingLoss, one reader in ADC_ReadData). Boards may be closed
 * and streams ended from atexit handlers and static destructors: the library's transfers stay
 * valid while the process exits. A process may also exit with streams still running (their
 * threads run on until the process is gone; the boards are not told to stop), and a callback
 * may end its own thread (pthread_exit, as Python does to a thread that calls back while the
 * interpreter finalises). End every stream before the library is unloaded.
 */
#ifndef KORVO_H
#define KORVO_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(KORVO_BUILDING_LIBRARY)
#    define KORVO_API /* exported by the generated KORVO.def alone, as the version script does on Linux */
#  else
#    define KORVO_API __declspec(dllimport)
#  endif
#else
#  define KORVO_API __attribute__((visibility("default")))
#endif

/** @defgroup results Result codes
 *  @{ */
/* ---------------------------------------------------------------------------------------------
 * Result codes. One row each: name, value, meaning. (The table is also the source of the
 * library's own code-to-text lookups: KORVO_ErrorText gives the meaning of a code.)
 * ------------------------------------------------------------------------------------------- */
#define KORVO_RESULT_CODES(X) \
    X(KORVO_SUCCESS, 0, "success") \
    X(KORVO_ERROR_NO_BOARD, 2, "no board, or nothing started") \
    X(KORVO_ERROR_BUSY, 4, "already open or running") \
    X(KORVO_ERROR_PATH_NOT_FOUND, 3, "a folder on a file's path is not there") \
    X(KORVO_ERROR_ACCESS_DENIED, 5, "access denied (the board is held elsewhere)") \
    X(KORVO_ERROR_NOT_OPEN, 6, "no open board and no lost board in the slot") \
    X(KORVO_ERROR_INVALID_DATA, 13, "invalid data in a reply or file") \
    X(KORVO_ERROR_TOO_MUCH, 14, "no memory, or a count above its limit") \
    X(KORVO_ERROR_QUEUE_FULL, 21, "not ready: the output queue is full, or a fast scan not set up") \
    X(KORVO_ERROR_BAD_LENGTH, 24, "a length beyond its area or limit") \
    X(KORVO_ERROR_OUT_OF_AREA, 25, "an address or sector beyond its area") \
    X(KORVO_ERROR_SHORT_DESCRIPTOR, 30, "the device descriptor was shorter than 18 bytes") \
    X(KORVO_ERROR_WRITE_PROTECTED, 19, "the medium is write-protected") \
    X(KORVO_ERROR_TRANSFER_FAILED, 31, "a transfer failed without an error number") \
    X(KORVO_ERROR_SHARING_VIOLATION, 32, "the board is held by another handle") \
    X(KORVO_ERROR_SHORT, 38, "a short block, or no acquisition to end") \
    X(KORVO_ERROR_NOT_SUPPORTED, 50, "not supported on this board or driver") \
    X(KORVO_ERROR_SEVERAL_BOARDS, 52, "more than one board is present") \
    X(KORVO_ERROR_INVALID_PARAMETER, 87, "an argument is invalid") \
    X(KORVO_ERROR_DISK_FULL, 112, "the disk is full") \
    X(KORVO_ERROR_BUFFER_TOO_SMALL, 122, "the caller's buffer is too small") \
    X(KORVO_ERROR_UNKNOWN_CAL_NAME, 126, "a calibration name beginning with ':' that is not known") \
    X(KORVO_ERROR_ALREADY_EXISTS, 183, "already started") \
    X(KORVO_ERROR_NAME_TOO_LONG, 206, "a file name or path is too long") \
    X(KORVO_ERROR_FILE_TOO_LARGE, 223, "the file is too large") \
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

/* ---------------------------------------------------------------------------------------------
 * Results every board operation may give, besides the codes of its own comment and of its section.
 * Every operation that takes a device index resolves it first (unless its comment says that it
 * does not look at the index):
 *   1413  an index above 31 other than KORVO_FIRST_DEVICE and KORVO_ONLY_DEVICE;
 *   2     KORVO_FIRST_DEVICE or KORVO_ONLY_DEVICE with no board present, or a slot that holds no
 *         board (KORVO_CloseDevice gives 6 there);
 *   52    KORVO_ONLY_DEVICE while more than one board is present;
 *   1617  a lost slot (its board went away; see KORVO_CloseDevice), and any transfer that finds
 *         the board unplugged (the slot is lost from then on).
 * Then any transfer to the board may fail: 31 when the driver gives no error number, 1167 or 1617
 * for a board that has gone, 1460 for a transfer the board leaves unanswered past its time-out, or
 * the driver's own error number. Behind the vendor driver a failed control read keeps the slot:
 * a board unplugged before the call then gives the driver's error (6 from a thread that holds no
 * handle to the board yet) until a transfer loses the slot (1617).
 * ------------------------------------------------------------------------------------------- */
/** @} */

#ifdef __cplusplus
extern "C" {
#endif

/** @defgroup devices Device table and enumeration
 *  @{ */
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

/* Reserved: reads none of its arguments and returns 50. */
KORVO_API uint32_t SelectDeviceViaUI(void *Reserved1, void *Reserved2, void *Reserved3, void *Reserved4,
                                     void *Reserved5, void *Reserved6, void *Reserved7);

/** @} */
/** @defgroup identity Identity
 *  @{ */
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

/* The board's 64-bit serial number. 50 when the board has none (all ones is stored then); 87 for a
 * null pSerialNumber. */
KORVO_API uint32_t GetDeviceSerialNumber(uint32_t DeviceIndex, uint64_t *pSerialNumber);

/* The serial number as bytes, lowest first: min(*pStrLength, 8) bytes are copied to pUniqueStr;
 * *pStrLength is not changed. 50, and nothing copied, for a board without a serial number; 87 for
 * a null pStrLength, or a null pUniqueStr with a non-zero length. */
KORVO_API uint32_t GetDeviceUniqueStr(uint32_t DeviceIndex, uint32_t *pStrLength, void *pUniqueStr);

/* The lowest slot whose board has this serial number, or 0xFFFFFFFF. Every present board is read
 * on the way. The lookup reports no status in the last-error value (what it holds afterwards is
 * left by the reads on the way). */
KORVO_API uint32_t GetDeviceBySerialNumber(uint64_t SerialNumber);

/* The lowest slot whose first user EEPROM byte equals Data, or 0xFFFFFFFF. KORVO_GetLastError():
 * 0 for exactly one match, 52 when several boards match (the lowest is returned), 2 for none. */
KORVO_API uint32_t GetDeviceByEEPROMByte(uint8_t Data);

/* As GetDeviceByEEPROMByte for DataSize bytes at user EEPROM address StartAddress. DataSize 0
 * returns the first present board (as ResolveDeviceIndex(-2)); above 256, 0xFFFFFFFF with last
 * error 24; an area beyond the 256 user bytes matches nothing (last error 2); a null pData with a
 * non-zero size gives last error 87. */
KORVO_API uint32_t GetDeviceByEEPROMData(uint32_t StartAddress, uint32_t DataSize, void *pData);

/** @} */
/** @defgroup memories EEPROM and flash
 *  @{ */
/* =============================================================================================
 * EEPROM and flash
 * =========================================================================================== */

/* Reads *DataSize bytes of the 256-byte user EEPROM area from StartAddress; *DataSize becomes the
 * count delivered. 25 for an address above 255 and 24 for an area past 255, both checked before
 * the device index (so also for an index that names no board), then 87 for a null DataSize; 998
 * for a null pData with a non-zero size. */
KORVO_API uint32_t CustomEEPROMRead(uint32_t DeviceIndex, uint32_t StartAddress, uint32_t *DataSize, void *pData);

/* Writes DataSize bytes to the user EEPROM area, 32 bytes per request; stops at the first failing
 * request (what was written stays). 25 and 24 as for the read, before the device index; 998 for a
 * null pData with a non-zero size. */
KORVO_API uint32_t CustomEEPROMWrite(uint32_t DeviceIndex, uint32_t StartAddress, uint32_t DataSize, void *pData);

/* Reads flash from byte address StartAddress (below 0x100000) in requests of 4096 bytes; an odd
 * *DataSize is rounded down to whole 16-bit words and then becomes the count delivered (a request
 * answered short ends the read and *DataSize holds what came). 1349 without flash, 25
 * for the address, 87 for a null DataSize, 24 for an area past 0x100000; 998 for a null pData
 * with a non-zero size. */
KORVO_API uint32_t KORVO_FlashRead(uint32_t DeviceIndex, uint32_t StartAddress, uint32_t *DataSize, void *pData);

/* Writes flash at byte address StartAddress (below 0x200000), 4096 bytes per request; an odd
 * DataSize is rounded down. Stops at the first failing request. 1349, 25, 24 and 998 as for the
 * read. */
KORVO_API uint32_t KORVO_FlashWrite(uint32_t DeviceIndex, uint32_t StartAddress, uint32_t DataSize, void *pData);

/* Erases one 65536-byte flash sector (it then reads 0xFF). 25 for a sector that is negative or not
 * below the board's sector count; 1349 without flash. */
KORVO_API uint32_t KORVO_FlashEraseSector(uint32_t DeviceIndex, int32_t Sector);

/** @} */
/** @defgroup settings Device settings and maintenance
 *  @{ */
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
 * table is the board's: the library moves it whole. 50 without the newer command set; 998 for a
 * null pLength, or a null pTable with a non-zero length. */
KORVO_API uint32_t KORVO_SetDefaultsTable(uint32_t DeviceIndex, void *pTable, uint32_t *pLength);

/* Reads up to *pLength bytes (at most 1024, else 24) of the defaults table into pTable; *pLength
 * becomes the count delivered and the bytes beyond it keep their values. On failure the table and
 * the length are unchanged. 50 without the newer command set; 998 as for KORVO_SetDefaultsTable. */
KORVO_API uint32_t KORVO_GetDefaultsTable(uint32_t DeviceIndex, void *pTable, uint32_t *pLength);

/* Sets the board's global tick from a divisor of its 12 MHz base clock: *pRate in Hz goes in, the
 * rate produced comes back (0 stops the tick). 50 without the newer command set; 87 for a null
 * pRate. */
KORVO_API uint32_t KORVO_SetGlobalTickRate(uint32_t DeviceIndex, double *pRate);

/** @} */
/** @defgroup firmware Firmware upload
 *  @{ */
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

/** @} */
/** @defgroup transfers Generic transfers and pipes
 *  @{ */
/* =============================================================================================
 * Generic transfers. A transfer that finds the board unplugged returns 1617; the slot is then
 * lost and answers 1617 until KORVO_CloseDevice or ClearDevices acknowledges it.
 * =========================================================================================== */

/* Vendor read (request type 0xC0) of *pDataSize bytes into pData. On success *pDataSize holds the
 * number of bytes delivered. 998 for a null pDataSize, or a null pData with a non-zero size; 24,
 * and nothing sent, for a size above 65535 (a control transfer's data length is 16 bits).
 * On a vendor-driver board a failed read returns the error number and keeps the slot. Through
 * libusb on Linux at most 4096 data bytes: more gives 87 and nothing is sent. */
KORVO_API uint32_t GenericVendorRead(uint32_t DeviceIndex, uint8_t Request, uint16_t Value, uint16_t Index,
                                     uint32_t *pDataSize, void *pData);

/* Vendor write (request type 0x40) of DataSize bytes from pData (0 allowed, pData may then be
 * null). 998 for a null pData with a non-zero size; 24 above 65535 bytes, and 87 above 4096
 * through libusb on Linux, as for the read. */
KORVO_API uint32_t GenericVendorWrite(uint32_t DeviceIndex, uint8_t Request, uint16_t Value, uint16_t Index,
                                      uint32_t DataSize, void *pData);

/* One bulk-in transfer of up to DataSize bytes on PipeID (0x86 or 0x82). A short transfer is a
 * success: *pBytesRead tells how much arrived. Blocks until the board sends. 87, and nothing sent,
 * for a pipe ID that is not an IN pipe (above 0xFF, or bit 7 clear); 998 for a null pData with a
 * non-zero DataSize; a null pBytesRead is allowed (no count). */
KORVO_API uint32_t OXU_GenericBulkIn(uint32_t DeviceIndex, uint32_t PipeID, void *pData, uint32_t DataSize,
                                     uint32_t *pBytesRead);

/* One bulk-out transfer of DataSize bytes on PipeID (0x02 or 0x06); *pBytesWritten receives the
 * count moved. 87, and nothing sent, for a pipe ID that is not an OUT pipe (above 0xFF, or bit 7
 * set); null pointers as for OXU_GenericBulkIn. */
KORVO_API uint32_t OXU_GenericBulkOut(uint32_t DeviceIndex, uint32_t PipeID, void *pData, uint32_t DataSize,
                                      uint32_t *pBytesWritten);

/* Lists the pipes of a generic-driver board's interface: *pPipeCount is the capacity of pPipes on
 * entry and the interface's endpoint count on return; each entry is the pipe ID in bits 0-7 and
 * the pipe type (0 control, 1 isochronous, 2 bulk, 3 interrupt) from bit 8; entries not filled
 * read 0xFFFFFFFF. 50 on a vendor-driver board; 87 for a null pPipeCount; a null pPipes is taken
 * as a capacity of 0 (the count alone is returned). */
KORVO_API uint32_t GetPipes(uint32_t DeviceIndex, uint32_t *pPipeCount, uint32_t *pPipes);

/* The calling thread's handle to the board, truncated to its low 32 bits. 87 for a null pHandle. */
KORVO_API uint32_t GetDeviceHandle(uint32_t DeviceIndex, uint32_t *pHandle);

/* Alternate interfaces are not supported: the prologue's code, else 50. */
KORVO_API uint32_t DEB_SetInterface(uint32_t DeviceIndex, uint16_t Interface);
/* Not supported: 50, arguments not read. */
KORVO_API uint32_t DEB_BulkIn(uint32_t DeviceIndex, uint32_t PipeID, void *pData, uint32_t DataSize);
/* OXU_GenericBulkOut without the count. */
KORVO_API uint32_t DEB_BulkOut(uint32_t DeviceIndex, uint32_t PipeID, void *pData, uint32_t DataSize);

/** @} */
/** @defgroup dio Digital I/O
 *  @{ */
/* =============================================================================================
 * Digital I/O
 * =========================================================================================== */

/* Boards carry QueryDeviceInfo's *pDIOBytes bytes of digital lines: line n is bit n % 8 of byte
 * n / 8. The lines fall into configurable groups, each with a direction bit (set: its lines are
 * outputs) and, on most boards, tristate groups (set: the lines float). A configuration is the
 * data (one byte per 8 lines), the direction mask and the tristate mask, each as long as its
 * bits need (the mask lengths are the board's: one bit per group). Every operation of this
 * section gives 1349 on a board without the part it needs; a null pointer that an operation
 * needs gives 87 unless said otherwise, and nothing is sent.
 *
 * The output image. The library keeps, per board, the data it last sent (all zero on a board's
 * first use; kept when the board is closed and reopened). DIO_Write1 and DIO_Write8 change one bit
 * or byte of it and send the whole image in one request, so the port is never read back first.
 * The configure operations and DIO_WriteAll replace it. It changes before the request goes out
 * and stays changed when the request fails. It has no lock: callers serialise the writes of one
 * board. */

/* Sets the direction of the groups and the output data. bTristate non-zero floats every tristate
 * group (the board reads the byte sign-extended), 0 drives them. pOutMask: the direction mask;
 * pData: *pDIOBytes data bytes, the new output image. */
KORVO_API uint32_t DIO_Configure(uint32_t DeviceIndex, uint8_t bTristate, const void *pOutMask, const void *pData);

/* As DIO_Configure with a tristate mask of its own, one bit per tristate group. 1349 also on
 * boards without tristate groups. */
KORVO_API uint32_t DIO_ConfigureEx(uint32_t DeviceIndex, const void *pOutMask, const void *pData,
                                   const void *pTristateMask);

/* Reads the direction mask and the tristate mask the board holds (1349 on boards without
 * tristate groups). On failure both buffers keep their bytes; a short reply fills what arrived. */
KORVO_API uint32_t DIO_ConfigurationQuery(uint32_t DeviceIndex, void *pOutMask, void *pTristateMask);

/* Changes only the bits selected by masks: for each of direction, data and tristate, a value
 * block and a mask block (a set mask bit takes the value bit). Any pointer may be null: a value
 * block without a mask changes every bit; a mask without values applies the values 0 (direction,
 * tristate) or all ones (data); with neither, nothing of the direction or data changes and every
 * tristate group is driven. The data values as given (all ones when pData is null) become the
 * output image, whatever the data mask. 1349 on boards without tristate groups. */
KORVO_API uint32_t DIO_ConfigureMasked(uint32_t DeviceIndex, const void *pOuts, const void *pOutsMask,
                                       const void *pData, const void *pDataMask, const void *pTristates,
                                       const void *pTristatesMask);

/* Sets (bData non-zero) or clears one line in the output image and sends the image. 487 for a
 * line beyond the port, with the image unchanged. */
KORVO_API uint32_t DIO_Write1(uint32_t DeviceIndex, uint32_t BitIndex, uint8_t bData);

/* Stores one byte in the output image and sends the image. 487 for a byte beyond the port. */
KORVO_API uint32_t DIO_Write8(uint32_t DeviceIndex, uint32_t ByteIndex, uint8_t Data);

/* Replaces the output image by *pDIOBytes bytes from pData and sends it (1359 for a null pData). */
KORVO_API uint32_t DIO_WriteAll(uint32_t DeviceIndex, const void *pData);

/* Reads the port: an output line reads what it drives, an input or floating line what is driven
 * from outside. DIO_Read1 stores 0 or 1, DIO_Read8 one byte, DIO_ReadAll *pDIOBytes bytes; 487 for
 * a line or byte beyond the port. The caller's byte is written only on success. A null pointer
 * gives 1359 (DIO_Read1, DIO_Read8, DIO_WriteAll) or 998 (DIO_ReadAll). */
KORVO_API uint32_t DIO_Read1(uint32_t DeviceIndex, uint32_t BitIndex, uint8_t *pBit);
KORVO_API uint32_t DIO_Read8(uint32_t DeviceIndex, uint32_t ByteIndex, uint8_t *pData);
KORVO_API uint32_t DIO_ReadAll(uint32_t DeviceIndex, void *pData);

/* Write and read one 16-bit word that the board keeps at a 32-bit location (what the locations
 * mean is the board's). Any board; *pValue is written only on success. */
KORVO_API uint32_t KORVO_OfflineWrite1(uint32_t DeviceIndex, uint32_t Location, uint16_t Value);
KORVO_API uint32_t KORVO_OfflineRead1(uint32_t DeviceIndex, uint32_t Location, uint16_t *pValue);

/* Clocked streaming, on boards with a digital stream engine (1349 on others): frames of 16-bit
 * samples between host memory and the port at the rate of the board's oscillators, one direction
 * at a time. DIO_StreamOpen opens for reading (bIsRead non-zero) or writing; 4 when a stream is
 * open already; 1349 for reading on a board whose stream feeds its analog output (it streams out
 * only), with nothing sent. DIO_StreamClose closes it (the board is not told); 2 when none is open; on a slot
 * whose board was unplugged the stream is closed too, and the result is 1617. A stream stays open
 * across KORVO_CloseDevice until DIO_StreamClose. */
KORVO_API uint32_t DIO_StreamOpen(uint32_t DeviceIndex, uint32_t bIsRead);
KORVO_API uint32_t DIO_StreamClose(uint32_t DeviceIndex);

/* Programs the read and write oscillators, open stream or not: each rate in Hz goes in and the
 * rate produced comes back (up to 40 MHz; slow rates come back as the slowest, 1039 Hz). 0 stops
 * that oscillator and stays 0. 87 for a negative, infinite or NaN rate, with nothing sent and
 * both rates unchanged. */
KORVO_API uint32_t DIO_StreamSetClocks(uint32_t DeviceIndex, double *pReadClockHz, double *pWriteClockHz);

/* Moves one frame of FramePoints samples in the open stream's direction, straight between
 * pFrameData and the board in bulk transfers of at most the streaming block size (31744 samples
 * unless set by KORVO_SetStreamingBlockSize); like OXU_GenericBulkIn, a read waits until the board
 * sends. *pBytesTransferred: the bytes moved. A full block that moves short ends the frame with
 * 38; the last piece may move short without an error (the count tells). 2 when no stream is open,
 * 87 for FramePoints 0, 1359 for a null pointer. */
KORVO_API uint32_t DIO_StreamFrame(uint32_t DeviceIndex, uint32_t FramePoints, uint16_t *pFrameData,
                                   uint32_t *pBytesTransferred);

/* The SPI master (1349 on boards without one): writes or reads one byte at the 16-bit address
 * Address * 256 + Reg. *pValue is written only on success. */
KORVO_API uint32_t DIO_SPI_Write(uint32_t DeviceIndex, uint8_t Address, uint8_t Reg, uint8_t Value);
KORVO_API uint32_t DIO_SPI_Read(uint32_t DeviceIndex, uint8_t Address, uint8_t Reg, uint8_t *pValue);

/* The older debounce engine (1349 on boards without it): DIO_ZEB_DebounceSet sends the setting;
 * DIO_ZEB_DebounceReadAll reads 2 x *pDIOBytes bytes (the simulated boards: the debounced lines,
 * then the lines that changed since the last such read); 998 for a null pData. */
KORVO_API uint32_t DIO_ZEB_DebounceSet(uint32_t DeviceIndex, uint16_t DebounceCounts);
KORVO_API uint32_t DIO_ZEB_DebounceReadAll(uint32_t DeviceIndex, void *pData);

/* The synchronisation generator (1349 on boards without it), counting a 3 kHz tick. *pRateHz goes
 * in and 3000 Hz / divisor comes back (divisor 1-255; 3000 Hz and above give 1). Each timing value
 * is rounded to thirds of a tick, at most 85 (255 thirds), and comes back rounded. A rate below
 * 11.74 Hz switches the generator off and sets all four values to 0. The values are written back
 * only when the board takes the setting; on a failed request they stay as given. 87 for a null
 * pointer or a negative, infinite or NaN value, with nothing sent or changed. */
KORVO_API uint32_t DIO_ZEB_DoSync(uint32_t DeviceIndex, double *pRateHz, double *pTiming1, double *pTiming2,
                                  double *pTiming3);

/* Fills pBuffer with successive whole port readings (*pDIOBytes bytes each): *pSize is the buffer
 * size in and the bytes stored out, on every return (0 when the board cannot be used, 1349
 * without a port). A reading that fails ends it with its code; one that comes short ends it
 * without being counted. A null pSize gives 1359, a null pBuffer with a non-zero size 998. */
KORVO_API uint32_t DIO_ZEB_ReadAllString(uint32_t DeviceIndex, void *pBuffer, uint32_t *pSize);

/* The peripherals of the newer firmware command set. Each gives 50 when the board's firmware lacks
 * it; a caller's byte or table that cannot be read, or a buffer that cannot be written (a null
 * pointer), gives 998, before any length is checked or written back. The meaning of the tables'
 * bytes is the board's. */

/* The automap engine: clear its table, replace it (*pLength bytes, at most 64, else 24; an odd
 * length is rounded down to whole 2-byte entries and written back before sending), add one entry
 * (sent low byte first), and set its tick divisor. */
KORVO_API uint32_t DIO_Automap_ClearTable(uint32_t DeviceIndex);
KORVO_API uint32_t DIO_Automap_SetTable(uint32_t DeviceIndex, const void *pTable, uint32_t *pLength);
KORVO_API uint32_t DIO_Automap_AddEntry(uint32_t DeviceIndex, const uint16_t *pEntry);
KORVO_API uint32_t DIO_Automap_SetTickDivisor(uint32_t DeviceIndex, const uint8_t *pDivisor);

/* The PWM outputs: a leading byte and a table of up to eight 2-byte entries (*pLength bytes, at
 * most 16, else 24; odd lengths rounded down and written back). The board receives an 18-byte
 * block: the leading byte, 16 table bytes (zero beyond the table), the number of entries. */
KORVO_API uint32_t DIO_PWM_SetAll(uint32_t DeviceIndex, const uint8_t *pLeading, const void *pTable,
                                  uint32_t *pLength);

/* The input latches (the simulated boards latch every change of a line's level: any change,
 * rising edges, falling edges). Reading them clears them on the board. DIO_Latch_SetDivisor sets
 * their sampling divisor; DIO_Latch_Reset reads and discards them. DIO_Latch_Read copies
 * min(*pLength, *pDIOBytes) bytes of each group (pFirst: rising edges, pSecond: falling edges,
 * pThird: any change) and sets *pLength to *pDIOBytes; 13 for a short reply. */
KORVO_API uint32_t DIO_Latch_SetDivisor(uint32_t DeviceIndex, const uint8_t *pDivisor);
KORVO_API uint32_t DIO_Latch_Reset(uint32_t DeviceIndex);
KORVO_API uint32_t DIO_Latch_Read(uint32_t DeviceIndex, void *pFirst, void *pSecond, void *pThird,
                                  uint32_t *pLength);

/* Debouncing: DIO_Deb_SetConfig sends *pLength configuration bytes (at most 1024, else 24);
 * DIO_Deb_ReadAll reads the *pDIOBytes debounced bytes into pData (bytes a short reply does not
 * cover keep their values; nothing changes on failure). */
KORVO_API uint32_t DIO_Deb_SetConfig(uint32_t DeviceIndex, const void *pConfig, const uint32_t *pLength);
KORVO_API uint32_t DIO_Deb_ReadAll(uint32_t DeviceIndex, void *pData);

/* --- end of digital I/O --- */

/** @} */
/** @defgroup counters Counter/timers
 *  @{ */
/* =============================================================================================
 * Counter/timers
 * =========================================================================================== */

/* Boards carry QueryDeviceInfo's *pCounters 8254 chips (counter blocks) of three 16-bit counters
 * each. Every counter operation gives 1349 on a board without counters.
 *
 * Addressing. A counter is named by BlockIndex and CounterIndex. With BlockIndex 1 or above,
 * CounterIndex is 0-2 within that block. With BlockIndex 0, CounterIndex counts through all
 * blocks: block CounterIndex / 3, counter CounterIndex % 3 (so (0, 4) is block 1, counter 1).
 * A counter that is not on the board gives 487. Modes are the 8254's, 0-5 (487 above).
 *
 * Counts are 16-bit; a load of 0 counts 65536. The counter image of CTR_8254ReadAll is one
 * 16-bit count per counter, block 0 counters 0, 1, 2, then block 1 counters 0, 1, 2, ... */

/* Programs a counter's mode; the counter then waits for a load. */
KORVO_API uint32_t CTR_8254Mode(uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex, uint32_t Mode);

/* Loads a counter in the mode it has; the low 16 bits of LoadValue are sent. */
KORVO_API uint32_t CTR_8254Load(uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex,
                                uint32_t LoadValue);

/* Programs a counter's mode and loads it in one request. */
KORVO_API uint32_t CTR_8254ModeLoad(uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex, uint32_t Mode,
                                    uint16_t LoadValue);

/* As CTR_8254ModeLoad, and the board answers with the counter's count in the same request. A null
 * pReadValue gives 998 and nothing is sent. */
KORVO_API uint32_t CTR_8254ReadModeLoad(uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex,
                                        uint32_t Mode, uint16_t LoadValue, uint16_t *pReadValue);

/* Reads one counter's count (998 for a null pReadValue). */
KORVO_API uint32_t CTR_8254Read(uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex,
                                uint16_t *pReadValue);

/* Reads one counter's count and the status byte the board reports for it (on the 8254: bit 7 the
 * output pin, bit 6 a count written but not yet counting, bits 5-4 the access mode, bits 3-1 the
 * mode, bit 0 BCD). 87 for a null pointer. On failure both outputs keep their values. */
KORVO_API uint32_t CTR_8254ReadStatus(uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex,
                                      uint16_t *pReadValue, uint8_t *pStatus);

/* Reads the counter image, 3 x Counters 16-bit counts, into pData (998 for a null pData). */
KORVO_API uint32_t CTR_8254ReadAll(uint32_t DeviceIndex, uint16_t *pData);

/* Reads 6 x Counters + 1 bytes into pData: the counts of all counters latched in the same
 * instant (the layout of CTR_8254ReadAll), then one byte of the board's (the simulated boards:
 * the output pins of block 0's counters in bits 0-2). 998 for a null pData. */
KORVO_API uint32_t CTR_8254ReadLatched(uint32_t DeviceIndex, uint8_t *pData);

/* Chooses the gate source on boards that let software choose it (1349 on others, whatever the
 * gate). GateIndex below 3 x Counters, else 487. */
KORVO_API uint32_t CTR_8254SelectGate(uint32_t DeviceIndex, uint32_t GateIndex);

/* Generates a frequency on counter 2 of block BlockIndex (0 to Counters - 1; no flat addressing
 * here): counter 1 divides the block's root clock (3 or 10 MHz by model) in mode 2, counter 2
 * divides counter 1's output in mode 3. *pHz in Hz goes in and the rate the two loads really make
 * comes back. Rates of a quarter of the root clock and above give the fastest output, the root
 * clock / 4. Rates below the root clock / 65535^2 (0.0023 Hz from 10 MHz) give the slowest,
 * exactly that rate, with loads 65535 and 65535. A rate of 0 or below stops both counters and
 * leaves *pHz as it was. 87 for a null pHz; 13 for a rate that is not a number, with nothing
 * sent and *pHz unchanged. The two counters are programmed by two requests: in between, the pair
 * runs briefly with the new first load and the old second one. Both requests are always sent;
 * the result is the first one's failure, else the second's. */
KORVO_API uint32_t CTR_StartOutputFreq(uint32_t DeviceIndex, uint32_t BlockIndex, double *pHz);

/* Gate waiting, on boards with a selectable gate (1349 on others). CTR_SetWaitGates arms the board
 * to watch two gates (each below 3 x Counters, else 487); it discards what an earlier watch left
 * uncollected. The board then reports each event of GateA on wait index 0 and each of GateB on
 * wait index 1, and CTR_WaitForGate blocks until a report of its index arrives and copies its two
 * bytes to pContent (the simulated boards: the count of the gate's counter at the event, low byte
 * first). One wait per index at a time. The library sets no time limit of its own: a wait that
 * no gate answers is abandoned by CTR_EndWaitGates from another thread, which ends the watch and
 * makes the wait pending on each index (or, when none is, the next wait on it before the board is
 * armed again) return 995; reports that came before the end are still delivered first.
 * Closing the device (KORVO_CloseDevice) also abandons it: the wait returns 995. Unplugging the
 * board ends a wait with 1617. CTR_WaitForGate: 87 for a null pContent, 487 for
 * an index other than 0 and 1. */
KORVO_API uint32_t CTR_SetWaitGates(uint32_t DeviceIndex, uint8_t GateA, uint8_t GateB);
KORVO_API uint32_t CTR_EndWaitGates(uint32_t DeviceIndex);
KORVO_API uint32_t CTR_WaitForGate(uint32_t DeviceIndex, uint8_t GateIndex, uint8_t *pContent);

/* Pulse-width measurement. CTR_StartMeasuringPulseWidth starts a thread that reads all counters
 * back to back and records, for every counter that reads the same in two successful polls in a
 * row (its gate has stopped it), that count; a failed poll records nothing. A start while one runs restarts it with every entry cleared.
 * CTR_GetPulseWidthMeasurement collects a counter's recorded count (addressed as above) and clears
 * the entry until a later poll records it again: 0 with the count, or 1104 with *pReadValue 0 when
 * none was recorded since the last collection (or the count was 0); 2 when no thread runs; 998 for
 * a null pReadValue. CTR_StopMeasuringPulseWidth ends the thread and waits for it (at most one
 * more poll): 0, or 2 when none runs. It also stops a thread whose board was unplugged or closed
 * meanwhile (the thread rests while its slot has no board). Start, stop and collect for one board
 * come from one controlling thread. Behind the vendor driver a failed poll keeps the slot, so after
 * an unplug the collection gives 1104. */
KORVO_API uint32_t CTR_StartMeasuringPulseWidth(uint32_t DeviceIndex);
KORVO_API uint32_t CTR_StopMeasuringPulseWidth(uint32_t DeviceIndex);
KORVO_API uint32_t CTR_GetPulseWidthMeasurement(uint32_t DeviceIndex, uint32_t BlockIndex, uint32_t CounterIndex,
                                                uint16_t *pReadValue);

/* Extension API (no underscore or VB forms): the gate input of counter Gate (numbered as in the
 * flat addressing) of a simulated board, bHigh non-zero for high. Gates are high at power-up. A low
 * gate holds its counter still in modes 0, 2, 3 and 4 (what a pulse-width measurement sees as a
 * stopped counter); a rising edge reloads modes 2 and 3, triggers modes 1 and 5, and is the event
 * that a gate wait watching this gate reports. 0; 2 for an unknown board ID; 1349 for a board
 * without counters; 487 for a gate not on the board. */
KORVO_API uint32_t KORVOSIM_SetCounterGate(uint32_t BoardID, uint32_t Gate, uint32_t bHigh);

/* --- end of counter/timers --- */

/** @} */
/** @defgroup adc Analog input: configuration, calibration, scans
 *  @{ */
/* =============================================================================================
 * Analog input: configuration, calibration, scans
 * =========================================================================================== */

/* Boards with the bulk-streaming converter hold their whole converter set-up in one small byte
 * block, the configuration block, 20 bytes on the 16-channel boards and 21 on the 64- to
 * 128-channel ones. The board keeps it; the configuration operations read it (request 210), change
 * their bytes and write the whole block back (request 190), without a lock: two callers changing
 * one board's block at once can lose each other's change.
 *
 *   bytes 0-15  range-code bytes, one per channel group: bits 0-2 the range code (below), bit 3
 *               the input-mode bit. Channel c is governed by byte c >> RangeShift, where
 *               RangeShift is 0 (16 channels), 2 (64) or 3 (32 to 128 channels).
 *   byte 16     CalMode: 0 measure the channels; bit 0 measure the internal reference instead,
 *               bit 1 the high reference (clear: low), bit 2 the bipolar side. Values 0, 1, 3,
 *               5, 7.
 *   byte 17     TriggerMode: bit 0 conversions paced by counter block 0, bit 1 started by the
 *               external trigger input, bit 2 set by every scan; other bits pass through.
 *   byte 18     start channel bits 0-3 (low nibble), end channel bits 0-3 (high nibble)
 *   byte 19     Oversample: each channel is converted Oversample + 1 times per scan
 *   byte 20     (21-byte blocks) start channel bits 4-7 (low nibble), end channel bits 4-7 (high)
 *
 * Range codes: 0 0-10 V, 1 +-10 V, 2 0-5 V, 3 +-5 V, 4 0-2 V, 5 +-2 V, 6 0-1 V, 7 +-1 V (bit 0
 * bipolar, bit 1 halves the span, bit 2 divides it by five). Counts are unsigned 16-bit over 65536
 * steps: volts = count / 65536, doubled less one when bipolar, doubled unless bit 1, times five
 * unless bit 2. The top count is one step below the top of the span (65535 in code 0 is
 * 9.99985 V, never 10 V). The two immediate inputs of boards without the bulk converter always
 * read 0-5 V.
 *
 * Every operation here gives 1349 on a board without the converter it needs. */

/* Reads the configuration block into pConfigBuf. *ConfigBufSize is the buffer's capacity in and
 * the block's length out. 1349 on a board without a block; a capacity below the block's length
 * gives 122 with the length in *ConfigBufSize and nothing sent; 87 for a null pConfigBuf or
 * ConfigBufSize. 13 when the board answers with fewer bytes than its block (the operations below
 * that change bytes of the block then write nothing back). */
KORVO_API uint32_t ADC_GetConfig(uint32_t DeviceIndex, uint8_t *pConfigBuf, uint32_t *ConfigBufSize);

/* Writes the configuration block from pConfigBuf: exactly the board's block length is sent,
 * whatever *ConfigBufSize says above it, and *ConfigBufSize becomes that length. Checks as
 * ADC_GetConfig. The bytes are not checked here; a scan refuses a block whose scan range is not
 * on the board (below). */
KORVO_API uint32_t ADC_SetConfig(uint32_t DeviceIndex, uint8_t *pConfigBuf, uint32_t *ConfigBufSize);

/* Sets all 16 range-code bytes: byte i becomes pGainCodes[i] OR (bInputMode x 8, cut to 8 bits),
 * so bInputMode 1 sets the input-mode bit. 87 for a null pGainCodes; 13 when any of the 16 codes
 * is above 7 (nothing sent). */
KORVO_API uint32_t ADC_RangeAll(uint32_t DeviceIndex, uint8_t *pGainCodes, uint32_t bInputMode);

/* Sets one range-code byte, ChannelGroup (the byte's index, not a channel number: on the 64- and
 * 128-channel boards one byte governs 4 or 8 channels), as ADC_RangeAll does. 487 for a group of
 * 16 or above, then 87 for a GainCode above 7. */
KORVO_API uint32_t ADC_Range1(uint32_t DeviceIndex, uint32_t ChannelGroup, uint8_t GainCode, uint32_t bInputMode);

/* Sets TriggerMode (any value) and CalMode (0, 1, 3, 5 or 7, else 87). */
KORVO_API uint32_t ADC_ADMode(uint32_t DeviceIndex, uint8_t TriggerMode, uint8_t CalMode);

/* Sets the scan range, channels StartChannel to EndChannel inclusive. 87 when StartChannel is
 * above EndChannel or EndChannel is not below the board's channel count. */
KORVO_API uint32_t ADC_SetScanLimits(uint32_t DeviceIndex, uint32_t StartChannel, uint32_t EndChannel);

/* Sets Oversample (any value; scans raise 0 to 1 and cut it to fit 1024 samples). */
KORVO_API uint32_t ADC_SetOversample(uint32_t DeviceIndex, uint8_t Oversample);

/* Software start of the converter (request 191 with wIndex = Channel). The conversion results go
 * to the board's bulk pipe, not to *pData, which is set to 0 (998 when it cannot be written). 4
 * while an acquisition holds the converter: a bulk acquisition of the board that still has data
 * to deliver, or a continuous or ring acquisition not yet ended. */
KORVO_API uint32_t ADC_GetImmediate(uint32_t DeviceIndex, uint32_t Channel, uint16_t *pData);

/* Scans. A scan converts every channel from the start to the end channel of the board's block,
 * each Oversample + 1 times in a row, and returns one value per channel into element c of the
 * caller's array for channel c: the buffer must hold end channel + 1 elements, and elements
 * outside the scan range are left as they were. The first conversion of each channel is a
 * settling sample and is dropped; the value is the mean of the others (counts rounded to the
 * nearest, halves to even). Before the scan the library writes back the block with TriggerMode
 * bit 2 set (and bits 0-1 cleared for the untriggered scans), Oversample at least 1 and cut so
 * that the scan takes at most 1024 samples; the board keeps those changes. A block whose start
 * channel is above its end channel, or whose end channel is not on the board (possible only
 * through ADC_SetConfig) gives 87 with nothing sent after the block was read. Boards without the
 * bulk converter but with two immediate inputs return those two inputs (elements 0 and 1, 0-5 V;
 * 13 when they answer short). 87 for a null pBuf. 4, with nothing sent, while an acquisition
 * holds the converter: a bulk acquisition of the board that still has data to deliver, or a
 * continuous or ring acquisition. The untriggered scans give the software start's failure
 * otherwise. 31 when the board keeps
 * answering reads with no data. A board unplugged during a scan gives 1617; nothing is written
 * then. */
KORVO_API uint32_t ADC_GetScan(uint32_t DeviceIndex, uint16_t *pBuf);
KORVO_API uint32_t ADC_GetScanV(uint32_t DeviceIndex, double *pBuf);

/* Triggered scans. As the scans above (ADC_GetScan, ADC_GetScanV), but TriggerMode is kept (bit 2
 * set), so a block with the external-trigger bit (bit 1) makes the board wait for its trigger
 * input. The call waits for the samples; when TimeoutMS (1 when 0 or below) milliseconds pass
 * first, the library starts the conversions itself (within about a millisecond after the time-out,
 * from a thread that ends before the call returns), the samples arrive, and the result is 1460.
 * After a 1460 ADC_GetTrigScan writes no counts; ADC_GetTrigScanV writes the volts. */
KORVO_API uint32_t ADC_GetTrigScan(uint32_t DeviceIndex, uint16_t *pBuf, int32_t TimeoutMS);
KORVO_API uint32_t ADC_GetTrigScanV(uint32_t DeviceIndex, double *pBuf, int32_t TimeoutMS);

/* One channel's volts from a full ADC_GetScanV. 87 for a null pVolts, then 1413 for a channel
 * not on the board. A channel outside the block's scan range gives 0 with a quiet NaN in *pVolts. */
KORVO_API uint32_t ADC_GetChannelV(uint32_t DeviceIndex, uint32_t ChannelIndex, double *pVolts);

/* Measures the board's internal calibration reference in volts (CalRefIndex 0 the low reference,
 * 1 the high one, else 1413), in the range of range-code byte 0, from 255 conversions of channel
 * 0. The board's configuration block is as it was afterwards, also on failure; a working block
 * that could not be written, or a block that could not be put back, is the result (87 for a null
 * pVolts). */
KORVO_API uint32_t ADC_GetCalRefV(uint32_t DeviceIndex, uint32_t CalRefIndex, double *pVolts);

/* Calibration. Bulk-converter boards that support it pass every raw conversion through a
 * correction table of 65536 16-bit entries (index: the raw count; entry: the count delivered),
 * one for the bipolar ranges and one for the unipolar ranges. ADC_QueryCal: 0 when the board
 * supports the tables, 50 when not.
 *
 * ADC_SetCalAndSave loads both tables as CalFileName says, and writes what it loaded to
 * SaveFileName unless that is NULL (created or emptied first). CalFileName is matched exactly:
 *   ":AUTO:"   measures the internal references and computes both tables (13 when a reference
 *              reads outside its window: the board is not measuring what it should)
 *   ":NORM:"   the tables of a board with nominal references
 *   ":1TO1:", ":NONE:"  the identity tables (no correction)
 *   any other name starting with ':' gives 126; anything else is a calibration file: the bipolar
 *   table then the unipolar one, 65536 little-endian 16-bit words each (262144 bytes; bytes after
 *   them are ignored). A file of 131072 to 262143 bytes holds one table, loaded into the table that
 *   the board's CalMode selects (below); a shorter one gives 38. A file that cannot be opened or
 *   read gives the system's error number (2 for a missing file). The save file has the same
 *   format, so a save of any source is itself a calibration file.
 * Which table an upload lands in: the one that bit 2 of the board's CalMode selects when the table
 * is sent (set: bipolar). The two-table sources select each in turn (bipolar first); a one-table
 * file goes to the table of the block the caller left on the board (CalMode 0: unipolar).
 * The board's configuration block is as it was afterwards, whatever the outcome; when it cannot
 * be read first, that read's error is the result and nothing on the board changes. The first
 * failure is the result: a table upload that fails gives its error (1617 for a board unplugged
 * meanwhile), also when a save file is given and when a later upload succeeds. A file path that
 * names a folder gives 5, a path through a file 3, a name too long for a path 206. 50 when the
 * board does not support tables. The tables stay on the board until it loses power. Run it alone
 * on its board: it runs acquisitions. */
KORVO_API uint32_t ADC_QueryCal(uint32_t DeviceIndex);
KORVO_API uint32_t ADC_SetCalAndSave(uint32_t DeviceIndex, const char *CalFileName, const char *SaveFileName);
/* ADC_SetCalAndSave(DeviceIndex, CalFileName, NULL). */
KORVO_API uint32_t ADC_SetCal(uint32_t DeviceIndex, const char *CalFileName);

/* Writes the configuration block (when pConfigBuf is not NULL and *ConfigBufSize is not 0; its
 * failure is the result, as ADC_SetConfig gives it) and then, when CalFileName is not NULL, loads
 * the calibration (ADC_SetCal). A NULL ConfigBufSize counts as 0. */
KORVO_API uint32_t ADC_Initialize(uint32_t DeviceIndex, uint8_t *pConfigBuf, uint32_t *ConfigBufSize,
                                  const char *CalFileName);

/* Extension API (no underscore or VB forms): the analog inputs of a simulated board. Results: 0;
 * 2 for an unknown board ID; 1349 for a board without analog inputs; 87 for a channel not on the
 * board or a value that is not a finite number. Settings hold until changed or the board is
 * unplugged.
 *
 * The level on an input converts in its channel's range over 65536 steps (the count-to-volts rule
 * inverted, rounded to the nearest count, limited to 0-65535), then through the converter's raw
 * error, then through the board's calibration table of that side (the identity at power-on). The
 * internal references are 0 V (low) and, high, the voltage of H counts in 0-10 V, H being the
 * board's EEPROM word at 0x1DF2 (65102.80704 when that word is 0 or 0xFFFF). */
/* The level on an analog input, in volts (every input 0 V at attach). */
KORVO_API uint32_t KORVOSIM_SetAnalogInput(uint32_t BoardID, uint32_t Channel, double Volts);
/* The converter's raw error: raw = round(ideal x GainFactor + OffsetCounts), limited to 0-65535,
 * before the calibration table (1.0 and 0 at attach: exact). */
KORVO_API uint32_t KORVOSIM_SetConverterError(uint32_t BoardID, double GainFactor, double OffsetCounts);
/* An edge on the external trigger input: starts the armed scan or acquisition of a board whose
 * TriggerMode has the external-trigger bit (bit 1); ignored otherwise (also with nothing armed,
 * and on a board with only immediate inputs, where it reaches nothing: 0). A software start
 * (request 191) with nothing armed does nothing either: an armed acquisition starts once, by
 * whichever start comes first. */
KORVO_API uint32_t KORVOSIM_TriggerADC(uint32_t BoardID);

/* --- end of analog input --- */

/** @} */
/** @defgroup dac Analog output: direct writes, calibration, waveforms
 *  @{ */
/* =============================================================================================
 * Analog output: direct writes, calibration, waveforms
 * =========================================================================================== */

/* Boards with analog outputs have ImmDACs DAC channels (channel 0 first); counts go to the
 * converter as they are given. Three kinds of board: the analog-output boards (4 to 16 channels,
 * a board range, a calibration table per channel in flash), the analog-input boards with two
 * board-range outputs, and one board whose single output is fed through its digital stream
 * (product ID 0x8068). On that board a direct write is played as a two-sample waveform (clock
 * 1048576 Hz) through the digital stream, which needs the stream free: 4 while the application
 * streams digital data itself.
 *
 * Direct writes give 1349 on a board without DACs, then 4 while a waveform output is open or
 * closing (below), then 487 for a channel at or above the board's count. */

/* Sets one channel. */
KORVO_API uint32_t DACDirect(uint32_t DeviceIndex, uint16_t Channel, uint16_t Counts);

/* Sets several channels in one request. pDACData holds DACDataCount entries of two 16-bit words,
 * channel then counts; entries apply in order, so a later entry for a channel wins (on the
 * digital-stream board only the last entry's counts are output). A count of 0 sends nothing and
 * gives 0; 998 for a null pDACData otherwise. */
KORVO_API uint32_t DACMultiDirect(uint32_t DeviceIndex, const uint16_t *pDACData, uint32_t DACDataCount);

/* Selects the output range, a code whose meaning belongs to the board; 1349 on boards without a
 * selectable range. On the digital-stream board RangeCode is not used: the board switches its
 * range itself, and the library parks the output at its 0 V code first when the board asks. */
KORVO_API uint32_t DACSetBoardRange(uint32_t DeviceIndex, uint32_t RangeCode);

/* Loads or removes the calibration table of one channel, kept in the board's flash (65536
 * 16-bit entries at byte address Channel x 131072). 1349 on a board without flash or channel
 * tables; 87 for a null CalFileName; 487 for a channel not on the board. CalFileName exactly
 * ":1TO1:" or ":NONE:" (case matters: ":none:" is a file name) erases the table and tells the
 * board to output uncorrected counts. Any other name is a text file of one integer per line: CR,
 * LF and CR LF line ends, empty lines skipped, characters of code 32 or less trimmed from both
 * ends of a line; decimal with an optional sign, or hexadecimal behind "$", "x" or "0x" (either
 * case); a value must fit 32 signed bits and its low 16 bits are stored. The first 65536 values
 * are the table, in order; the rest is ignored, and only the first 128 MiB of a file are read.
 * 38 when the file has fewer values, 13 for a line that is not an integer (nothing is erased in
 * either case); 2 for a missing file, 5 when it may not be read, 14 without memory for it. A
 * flash failure after the erase leaves the table partly erased. */
KORVO_API uint32_t DACSetChannelCal(uint32_t DeviceIndex, uint32_t Channel, const char *CalFileName);

/* Stores 32 bytes of range limits, the caller's and not interpreted here, in the board's EEPROM
 * at 0x1D00 behind a flag byte 1 (33 bytes); clearing writes the flag byte 0 alone. 998 for a
 * null pData. No capability is tested: the board's EEPROM takes the bytes. */
KORVO_API uint32_t DAC_ZEB_SetRangeLimits(uint32_t DeviceIndex, const uint8_t *pData);
KORVO_API uint32_t DAC_ZEB_ClearRangeLimits(uint32_t DeviceIndex);

/* Sets every DAC channel (pDACData: ImmDACs words, channel 0 first) and every digital output
 * byte (pDIOData: the board's port bytes, port 0 first) in one request. 1349 on boards without
 * both, and on the digital-stream board; 1359 for a null or unreadable buffer. */
KORVO_API uint32_t DACDIO_WriteAll(uint32_t DeviceIndex, const uint16_t *pDACData, const uint8_t *pDIOData);

/* Waveform output. The board plays out samples at a clock the host sets. Each board takes them
 * one of three ways, chosen from its capabilities:
 *   digital stream (the 0x8068 board): samples go out through the digital stream; the clock is
 *     the stream's write oscillator; the stream is busy while the output is open;
 *   direct bulk (every other board with waveforms): samples go straight to bulk pipe 0x06 as they
 *     are handed over; the clock is the global tick (a divisor of 12 MHz);
 *   queued (boards with the block engine whose record asks for it): frames are marked (bits 0-11
 *     the counts, bit 13 the last sample of a point, bit 14 of a frame, bit 15 of the output)
 *     and cut into 8192-byte blocks that a thread of the library writes to bulk pipe 0x02; the
 *     clock is 4 MHz / a 16-bit divisor. The thread starts the board itself once 163840 bytes
 *     have gone out; a shorter output plays after DACOutputStart.
 * ClockHz is the rate asked for in and the rate made out. Results: 1349 on a board without
 * waveform output, 2 when the call needs an open output, 87 for a null ClockHz, 4 for an open
 * while an output is open or closing. In queued output a rate that is not a positive number
 * gives 87, and rates beyond the divisor's reach give its end (divisor 1 or 65535). A bulk write
 * of the queued thread that fails is returned by the next frame, start or close call (1617 for
 * a board unplugged meanwhile); every later frame and start call returns it until the close. */

/* Opens the output at *ClockHz. DACOutputOpenNoClear is the same operation. On the
 * digital-stream board 4 while the application's own digital stream is open. */
KORVO_API uint32_t DACOutputOpen(uint32_t DeviceIndex, double *ClockHz);
KORVO_API uint32_t DACOutputOpenNoClear(uint32_t DeviceIndex, double *ClockHz);

/* Changes the clock; needs no open output. */
KORVO_API uint32_t DACOutputSetClock(uint32_t DeviceIndex, double *ClockHz);

/* Channels per point of the queued way (1 to 8; 1 on the digital-stream board): 87 for 0, 14
 * above the limit. 1349 on boards without the block engine or the digital stream; 2 when no
 * output is open. */
KORVO_API uint32_t DACOutputSetCount(uint32_t DeviceIndex, uint32_t NewCount);

/* Hands over a frame. FrameData holds FramePoints points of the channels per point (queued), or
 * FramePoints samples (the other ways), 16 bits each. 87 for 0 points; queued: 14 above 6400
 * points, 21 while more than 32 blocks wait, 998 for a null FrameData (also on the other ways).
 * DACOutputFrame marks the samples in queued output; DACOutputFrameRaw sends them unchanged. On
 * the other ways both send them unchanged and return once they are out. */
KORVO_API uint32_t DACOutputFrame(uint32_t DeviceIndex, uint32_t FramePoints, const uint16_t *FrameData);
KORVO_API uint32_t DACOutputFrameRaw(uint32_t DeviceIndex, uint32_t FramePoints, const uint16_t *FrameData);

/* Starts the board playing (boards with the block engine; 1349 on others, 2 without an open
 * output): 183 when it was started already. The flag clears when a queued output closes; on the
 * other ways the first start succeeds and later ones give 183. */
KORVO_API uint32_t DACOutputStart(uint32_t DeviceIndex);

/* The block engine's interlock on (non-zero) or off. 1349 and 2 as DACOutputStart. */
KORVO_API uint32_t DACOutputSetInterlock(uint32_t DeviceIndex, uint32_t bInterlock);

/* Closes the output. Queued: the rest of the handed-over data is queued with the end mark (a
 * single sample 0xE000 when nothing was handed over), and the call returns once the thread has
 * written every queued block, the end-marked one last. DACOutputCloseNoEnd sets no end mark. A
 * queued output is closed also after its board was unplugged (the result is then 1617), or after
 * its slot was closed under it (6: the thread's write found no open board). */
KORVO_API uint32_t DACOutputClose(uint32_t DeviceIndex);
KORVO_API uint32_t DACOutputCloseNoEnd(uint32_t DeviceIndex);

/* Plays a whole waveform of NumSamples samples in one call: open, hand over and close (queued:
 * at most 131071 samples, else 14, at a divisor of 12 MHz, written in transfers of 31744 bytes
 * and then started, without the thread). 4 while an output is open or closing; 998 for a null
 * pSampleData. */
KORVO_API uint32_t DACOutputProcess(uint32_t DeviceIndex, double *ClockHz, uint32_t NumSamples,
                                    const uint16_t *pSampleData);

/* Not supported: 50 whatever the arguments. */
KORVO_API uint32_t DACOutputAbort(uint32_t DeviceIndex);
KORVO_API uint32_t DACOutputStatus(uint32_t DeviceIndex);

/* Extension API (no underscore or VB forms): the analog outputs of a simulated board. Results: 0;
 * 2 for an unknown board ID; 1349 for a board without DACs; 87 for a null pointer or a count
 * above the board's DACs.
 *
 * The board plays without delay: a direct write is on its output at once, and each waveform
 * sample as soon as it has arrived and the output runs (queued way: after the start request;
 * until a sample with bit 15, after which samples wait for the next start). Samples of the
 * digital-stream and direct-bulk ways are counts for channel 0; queued samples carry their
 * counts in bits 0-11 and go to channel 0, 1, ... in turn, back to channel 0 after a sample with
 * bit 13. The last sample played stays on its output. Calibration tables do not change the
 * counts reported. */
/* The counts each DAC channel outputs now, channel 0 first, Count channels. */
KORVO_API uint32_t KORVOSIM_GetAnalogOutputs(uint32_t BoardID, uint16_t *pCounts, uint32_t Count);
/* The waveform samples the board has received since the last call, in order, as 16-bit words
 * exactly as they arrived (marks included); read and cleared. *pCount receives the number
 * stored; when more wait than Capacity, the first Capacity are taken and the rest stay. 87 for a
 * null pCount, or a null pSamples with Capacity above 0. */
KORVO_API uint32_t KORVOSIM_TakeWaveform(uint32_t BoardID, uint16_t *pSamples, uint32_t Capacity,
                                         uint32_t *pCount);

/* --- end of analog output --- */

/** @} */
/** @defgroup streaming Analog input streaming: bulk, fast scans, continuous and ring acquisition
 *  @{ */
/* =============================================================================================
 * Analog input streaming: bulk acquisition, fast scans, continuous and ring acquisition
 * =========================================================================================== */

/* --- bulk acquisition and fast scans --- */

/* Bulk acquisition. ADC_BulkAcquire arms the board for BufSize / 2 samples (request 188, the
 * sample count in wValue:wIndex, command 05 00 00 00) and returns at once; a thread of the library
 * then reads the converter's pipe (0x86) straight into pBuf, in reads of at most the streaming
 * block size (KORVO_SetStreamingBlockSize; 31744 bytes by default), until BufSize bytes have come.
 * The data are the raw 16-bit counts (little-endian) in the scan layout of the configuration block;
 * what starts and paces the conversions (counter block 0, the trigger input) is set beforehand
 * through the configuration block and the counters. pBuf must stay valid and writable until the
 * acquisition has ended. After an error or an abort pBuf holds the data received so far.
 *
 * ADC_BulkAcquire: 1349 on a board without the bulk converter; 87 for a null pBuf or a BufSize
 * that is 0 or odd (nothing sent); 4 while an acquisition of the board still has bytes to come or
 * a continuous or ring acquisition exists (nothing sent). The result of the start request is not
 * looked at. Starting frees the board's previous, finished acquisition.
 *
 * ADC_BulkPoll: *BytesLeft receives the bytes still to come (0 once the buffer is full) and the
 * result is 0; once the acquisition has failed or been aborted, the result is its code (995 after
 * an abort, the read's error otherwise: 1617 for a board unplugged meanwhile, 31 when the board
 * answers reads with no data over and over) and *BytesLeft is not written. 87 for a null
 * BytesLeft; 2 when the board has had no acquisition.
 *
 * ADC_BulkAbort: 0 when the acquisition was running: it ends promptly with 995, also when it waits
 * for data that never come (the pending read is cancelled). Once it has ended, its result (0 after
 * a complete acquisition). 2 when the board has had no acquisition. On a board that was unplugged
 * (1617) or a slot that was closed (2), the acquisition is ended and freed and that code is the
 * result: abort it there before the loss is acknowledged, so that nothing is left behind.
 *
 * Start, poll and abort for one board come from one controlling thread. ADC_BulkAbort has no
 * underscore or VB form. */
KORVO_API uint32_t ADC_BulkAcquire(uint32_t DeviceIndex, uint32_t BufSize, uint16_t *pBuf);
KORVO_API uint32_t ADC_BulkPoll(uint32_t DeviceIndex, uint32_t *BytesLeft);
KORVO_API uint32_t ADC_BulkAbort(uint32_t DeviceIndex);

/* Not supported: 50 whatever the arguments, without looking at the device index. */
KORVO_API uint32_t ADC_BulkMode(uint32_t DeviceIndex, uint32_t BulkMode);
KORVO_API uint32_t ADC_Start(uint32_t DeviceIndex);
KORVO_API uint32_t ADC_Stop(uint32_t DeviceIndex);

/* Fast repeated scans. An initialiser saves the board's configuration block in the library,
 * installs a working block and keeps it; each scan is then one bulk acquisition of one scan (the
 * working block's channels, Oversample + 1 conversions each) converted to volts from the kept
 * working block, with no configuration transfer, written into element c of pBuf for channel c
 * (pBuf holds end channel + 1 doubles; other elements are left as they were). A reset writes the
 * saved block back. The working blocks: range codes from the saved block, CalMode 0, TriggerMode
 * 5 (conversions paced by counter block 0, as a scan) with bit 4 of the saved TriggerMode kept,
 * and
 *   FastIT: channels 0 to n - 1 with n the board's channels but at most 64, Oversample at least 3;
 *           the initialiser also switches the board's fast-scan mode on (request 212, wValue 30,
 *           data 1; the reset switches it off with 0). After starting each scan's acquisition,
 *           counter 2 of block 0 is set to mode 0 and then mode 1. Of each channel of the first
 *           channel group (the channels of range-code byte 0) the first four conversions are
 *           dropped, of every other channel the first one (never the last: with Oversample 3 a
 *           first-group channel keeps only its last conversion);
 *   ZEB:    the saved block's scan range, Oversample at least 1; each channel's first conversion
 *           is dropped; no mode request and no counter write.
 * The value of a channel is the mean of its kept conversions in the range of its range-code byte.
 *
 * Every operation here gives 1349 on a board without the bulk converter. An initialiser returns
 * the failure of reading the block (nothing changed then), of writing the working block or of the
 * mode request (the saved block is then written back). The scans: 87 for a null pBuf, or for a
 * working block whose channels this board does not have (kept from another board); 1359 before
 * the family's initialiser; 4 while another acquisition runs (as ADC_BulkAcquire); 1460 when the
 * samples have not all come within 1000 ms (the acquisition is then ended, and nothing is
 * written); the failure of the acquisition otherwise (1617 for a board unplugged meanwhile). A
 * reset before its family's initialiser gives 122 and sends nothing. The working blocks are not
 * locked: one thread drives a family on a board, and changes made to the board's block by other
 * operations are not seen by the fast scans. */
KORVO_API uint32_t ADC_InitFastITScanV(uint32_t DeviceIndex);
/* Sets the FastIT scan to channels 0 to n - 1, n = min(NewChannels, the board's channels) (not
 * capped at 64), and writes the working block to the board; that write's result. 21 before
 * ADC_InitFastITScanV; 87 for 0 channels. */
KORVO_API uint32_t ADC_SetFastITScanVChannels(uint32_t DeviceIndex, uint32_t NewChannels);
KORVO_API uint32_t ADC_GetFastITScanV(uint32_t DeviceIndex, double *pBuf);
/* The saved block back, then the fast-scan mode off; the first failure. */
KORVO_API uint32_t ADC_ResetFastITScanV(uint32_t DeviceIndex);
/* One FastIT scan between ADC_InitFastITScanV (whose failure is returned) and
 * ADC_ResetFastITScanV, which runs whatever the scan gave: the scan's failure, else the reset's
 * result. 87 for a null pBuf, with nothing sent. */
KORVO_API uint32_t ADC_GetITScanV(uint32_t DeviceIndex, double *pBuf);
KORVO_API uint32_t ADC_ZEB_InitFastScanV(uint32_t DeviceIndex);
KORVO_API uint32_t ADC_ZEB_GetFastScanV(uint32_t DeviceIndex, double *pBuf);
/* The saved block back; that write's result. */
KORVO_API uint32_t ADC_ZEB_ResetFastScanV(uint32_t DeviceIndex);

/* --- end of bulk acquisition and fast scans --- */

/* --- continuous and ring acquisition --- */

/* Continuous acquisition streams the converter without end and hands its raw samples to the
 * application in buffers of BufSize bytes (a whole number of 512-byte packets), through a
 * callback on a thread of the library, until ADC_BulkContinuousEnd. What the board converts
 * (channels, ranges, oversampling, clock) is its configuration block; the data are its 16-bit
 * little-endian counts in the scan layout: scan after scan, within a scan the channels from the
 * start to the end channel, each Oversample + 1 times in a row. The first sample of the stream is
 * the first of a scan; a buffer may end in the middle of one.
 *
 * One thread of the library reads the board and never waits for the application; another calls
 * the callback with the filled buffers strictly in the order they were filled, each buffer's
 * pointer valid only during the call. When the callback falls behind and no buffer of the pool is
 * free, the pool grows by a buffer instead of losing samples, and that buffer comes with flag
 * KORVO_CONT_FLAG_ADDED: a callback that stays slower than the board makes the pool grow without
 * limit (the pool never shrinks while the acquisition runs). The callback must not call ADC_BulkContinuousEnd (the end waits for it).
 *
 * Ending stops the board (from the ending call's thread) and delivers everything read from it, the
 * board's FIFO included, before the final call. A read that can get nothing more (the FIFO is
 * empty after the stop) or that the board leaves waiting for a quarter of a second is cancelled,
 * so a board that sends nothing cannot hold the end; only when the end cuts a read short are that
 * read's samples and the FIFO behind them not delivered, so every buffer delivered continues the
 * one before it. The final call (NULL, 0, KORVO_CONT_FLAG_FINAL) comes exactly once: during
 * ADC_BulkContinuousEnd, or as soon as a read fails (1617 when the board is unplugged), whichever
 * comes first; the error is then kept for ADC_BulkContinuousEnd's pIOStatus.
 *
 * Only one acquisition runs on a board: the starts give 4 while a bulk acquisition still has
 * bytes to deliver or a continuous or ring acquisition exists (until its end, also after it
 * failed), and ADC_BulkAcquire gives 4 while one exists. The starts return once the board has been
 * started, so the callback may already run. The start request's answer is not looked at: a start
 * on a board that is gone returns 0, and the loss comes as the final call, in
 * ADC_BulkContinuousEnd's pIOStatus and from the first ADC_ReadData (1617).
 *
 * Every operation here gives 1349 on a board without the bulk converter. */

#define KORVO_CONT_FLAG_TAKEN 0u /* a buffer from the pool */
#define KORVO_CONT_FLAG_FINAL 2u /* the final call: pBuf NULL, BufSize 0; no call follows */
#define KORVO_CONT_FLAG_ADDED 4u /* a buffer added to the pool because none was free */

/* pBuf: BufSize bytes of samples (NULL in the final call); Context: the start's value. */
typedef void (*PContCallback)(uint16_t *pBuf, uint32_t BufSize, uint32_t Flags, uint32_t Context);

/* Starts continuous acquisition paced by the board's configuration (unclocked, the simulated
 * board converts at its fixed streaming rate, see the simulated streaming converter below), with
 * a pool of BaseBufCount buffers (0: every buffer is added on demand, the first ones with
 * KORVO_CONT_FLAG_ADDED). 1349 on a board without the bulk converter; 87 for a NULL pCallback;
 * 1784 for a BufSize of 0 or one that is not a multiple of 512; 14 for a BaseBufCount above
 * 16777215; 4 as above; 1359 when the pool cannot be allocated. */
KORVO_API uint32_t ADC_BulkContinuousCallbackStart(uint32_t DeviceIndex, uint32_t BufSize, uint32_t BaseBufCount,
                                                   uint32_t Context, PContCallback pCallback);

/* As ADC_BulkContinuousCallbackStart, with the conversions paced by counters 1 and 2 of counter
 * block 0 (modes 2 and 3) at *Hz from the board's 10 MHz root clock: RootClock / (A x B), A and B
 * the 16-bit loads that come nearest, and that rate comes back in *Hz. Rates of a quarter of the
 * root clock and above give loads 2 and 2 (2.5 MHz); rates beyond two 16-bit loads give the
 * slowest pair, 65535 and 65535. 87 for a NULL Hz or a rate that is not a positive number, with
 * nothing sent. */
KORVO_API uint32_t ADC_BulkContinuousCallbackStartClocked(uint32_t DeviceIndex, uint32_t BufSize, uint32_t BaseBufCount,
                                                          uint32_t Context, PContCallback pCallback, double *Hz);

/* Ends the continuous or ring acquisition of the board and frees its threads, pool and ring; it
 * returns after the final call. pIOStatus (may be NULL) receives 0, or the error that stopped the
 * acquisition before the end (1617 after an unplug). The acquisition is ended also when its board
 * has been unplugged or its slot closed: call it then too, before the slot can start another. 38
 * when no acquisition exists (after the prologue's own result). */
KORVO_API uint32_t ADC_BulkContinuousEnd(uint32_t DeviceIndex, uint32_t *pIOStatus);

/* The pool's buffers by state while an acquisition exists: blank (free, or being filled), in use
 * (being filled after being added, or in the callback), and filled waiting for the callback; the
 * three sum to the pool's size. 87 for a NULL pointer; 38 when no acquisition exists. Any thread
 * may ask, also while another thread starts or ends the acquisition: the counts are those of the
 * moment, or 38. */
KORVO_API uint32_t ADC_BulkContinuousDebug(uint32_t DeviceIndex, uint32_t *Blanks, uint32_t *Accessings,
                                           uint32_t *GotDatas);

/* Ring acquisition: continuous acquisition (unclocked) whose buffers the library copies into a
 * ring of RingBufSize bytes (rounded down to a multiple of 512), read back with ADC_ReadData and
 * ended with ADC_BulkContinuousEnd. The pool has 3 buffers of PacketsPerBuf x 512 bytes (0: 512
 * bytes per 4096 bytes of ring, rounded up). 1349 on a board without the bulk converter; 1784 for
 * a ring below 4096 bytes or more packets per buffer than the ring holds; 4 as above. */
KORVO_API uint32_t ADC_BulkContinuousRingStart(uint32_t DeviceIndex, uint32_t RingBufSize, uint32_t PacketsPerBuf);

/* Takes whole scans out of the ring and writes them in volts: C values per scan into pData, scan
 * after scan, C the channels from the start to the end channel of pConfigBuf (the caller's block,
 * which must describe the scans the board makes). Each value is the mean of the channel's
 * Oversample + 1 samples in the range of its range-code byte. *pScans is the number of scans
 * wanted in and taken out (pData holds room for *pScans x C values). Timeout in seconds:
 *   0     takes the whole scans there now, at most *pScans; none there: 1460 with *pScans 0;
 *   < 0   waits up to -Timeout for all *pScans scans and takes them, or 1460 with *pScans 0 and
 *         nothing taken (87 when the ring cannot hold that many);
 *   > 0   takes scans as they come until *pScans are taken or Timeout has passed; 1460 with
 *         *pScans 0 when none came.
 * An infinite Timeout waits without limit. A *pScans of 0 gives 0 at once. 50 when no ring
 * acquisition runs; 87 for a NULL pointer, a NaN Timeout, a block whose start channel is above its
 * end channel or whose end channel is not on the board, or a scan longer than the ring.
 * Overruns: when the application falls more than a ring behind, the samples overwritten are lost;
 * ADC_ReadData skips them in whole scans (counted from the start of the acquisition) and counts
 * them (KORVO_GetRingLoss), so every scan it returns is intact and begins with the start channel.
 * When the acquisition stops while a call has no scan to return (the board was unplugged, a read
 * failed, or the acquisition was ended), the call returns the acquisition's error (1617 after an
 * unplug; 995 after an end) instead of waiting on. One thread at a time should read a board's
 * ring. */
KORVO_API uint32_t ADC_ReadData(uint32_t DeviceIndex, const uint8_t *pConfigBuf, uint32_t *pScans, double *pData,
                                double Timeout);

/* Sets up and starts ring acquisition in one call: when the block's TriggerMode has bit 0
 * (conversions paced by counter block 0) the counter clock is stopped first; then the block is
 * written (ADC_SetConfig), the calibration loaded when CalFileName is not NULL (ADC_SetCal; a
 * board without calibration tables goes on), the ring started, and with bit 0 the clock started
 * at *Hz (CTR_StartOutputFreq on block 0; the rate made comes back). 1349 on a board without a
 * configuration block; 87 for a NULL ConfigBufSize or pConfigBuf, or a NULL Hz with bit 0; 122
 * with the block's length in *ConfigBufSize when *ConfigBufSize is smaller; the ring start's
 * 1784 and 4 before anything is sent; otherwise the first failing step's result. */
KORVO_API uint32_t ADC_FullStartRing(uint32_t DeviceIndex, uint8_t *pConfigBuf, uint32_t *ConfigBufSize,
                                     const char *CalFileName, double *Hz, uint32_t RingBufSize, uint32_t PacketsPerBuf);

/* Extension API (no underscore or VB forms): the samples the running ring acquisition has lost
 * since its start because the reader fell more than a ring behind (0 when none), counted as
 * ADC_ReadData skips them. 0; 50 when no ring acquisition runs; 87 for a NULL pSamplesLost. */
KORVO_API uint32_t KORVO_GetRingLoss(uint32_t DeviceIndex, uint64_t *pSamplesLost);


/* --- end of continuous and ring acquisition --- */

/* --- simulated streaming converter (extension API) --- */

/* Extension API (no underscore or VB forms): how the converter of a simulated board streams.
 * Results: 0; 2 for an unknown board ID; 1349 for a board without the bulk converter
 * (KORVOSIM_SetAnalogSignal: without analog inputs); 87 for a value out of range or not a finite
 * number. Settings hold until changed or the board is unplugged.
 *
 * Acquisitions. The board converts the scan layout of its configuration block as the block is
 * when the acquisition starts: the channels from the start to the end channel, each
 * Oversample + 1 times in a row, over and over (channels of the range that the board lacks are
 * left out; a range with none of them converts nothing), and sends the samples on pipe 0x86,
 * 16-bit little-endian.
 *  - Request 188 with the data 05 00 00 00 arms an acquisition of wValue x 65536 + wIndex
 *    samples, replacing an armed one that has not started. With TriggerMode bit 0 set
 *    (conversions paced by counter block 0) it starts at once; otherwise at the software start
 *    (request 191) or, with TriggerMode bit 1, at an edge of the trigger input
 *    (KORVOSIM_TriggerADC).
 *  - Request 188 with 07 00 00 01 starts continuous acquisition, paced by counter block 0 when
 *    TriggerMode bit 0 is set, else by the converter's own clock. Request 197 (0xC5) with the
 *    divisors A in wValue and B in wIndex starts it at RootClock / (A x B) (10 MHz / (A x B) on
 *    these boards; a divisor of 0 counts 65536). It converts without end until request 188 with
 *    02 00 02 00 stops it (that stop ends any acquisition, one armed and not started too).
 *  - A start takes the converter from the acquisition before it, which stops converting; its
 *    samples not yet read stay in the FIFO (at most 32768 bytes in all) and are read first, the
 *    read that reaches their end completing short. The stop leaves the FIFO as it is. Requests
 *    52, 53, 54 and 56 (KORVO_ClearFIFO, any method) empty the FIFO; an acquisition that runs goes
 *    on converting, one armed stays armed.
 * Rates. The converter's own clock makes 1000000 conversions per second: the rate of an
 * unclocked continuous start, of the software and trigger starts, and of counter-paced
 * conversions while counters 1 and 2 of block 0 do not run as a divider pair (both loaded, modes
 * 2 or 3, gates high). Counter-paced conversions run at the pair's rate, RootClock / (load of
 * counter 1 x load of counter 2), looked at whenever the board is asked for samples; a new rate
 * counts from the last time it was looked at.
 * Pacing (KORVOSIM_SetStreamPacing; on by default). Paced, sample k of an acquisition exists
 * k + 1 periods of its rate after the start on the bus clock (in real time, or as a test steps
 * the clock), and a read of pipe 0x86 completes when it is full, or with fewer bytes where an
 * armed acquisition ends. The board keeps every sample until it is read, so a host that falls
 * behind loses nothing while the acquisition runs. Unpaced, a sample is converted when the host
 * reads it: every read completes at once, as fast as the host can make them.
 * The FIFO. The 4-byte read of request 188 answers the bytes converted and not yet read,
 * little-endian, at most 32768 (the board's FIFO); unpaced, at most the second byte of a sample
 * half read. After a stop the board holds exactly that many bytes for the host (the newer
 * samples beyond the FIFO are lost): reads take them, the one that empties the FIFO completes
 * short, and later reads wait for the next start. The stream is a stream of bytes: a read of an
 * odd length leaves the second byte of its last sample for the next read. An unplug ends every
 * read waiting on the board (the library reports 1617). */
/* What streamed samples hold: Source 0 (default) the conversions of the channels, as the levels
 * and waveforms on the inputs are at each sample's time; 1 the counting pattern, sample k of an
 * acquisition (counted from its start) = k mod 65536, for loss and order checks. 87 for another
 * Source. */
KORVO_API uint32_t KORVOSIM_SetStreamSource(uint32_t BoardID, uint32_t Source);
/* bPaced not 0: paced by the bus clock (default); 0: as fast as the host reads (for benchmarks).
 * Switching in the middle of an acquisition keeps every sample: paced again, it counts on from
 * the samples already read. */
KORVO_API uint32_t KORVOSIM_SetStreamPacing(uint32_t BoardID, uint32_t bPaced);
/* A waveform on an analog input (of either kind) instead of its level: Shape 0 none (back to the
 * level of KORVOSIM_SetAnalogInput), 1 sine, 2 square (+1 for the first half of each period, -1
 * for the second), 3 triangle (0 rising to +1 at a quarter period); volts = Offset + Amplitude x
 * shape(2 pi Hz t), t the time of the conversion in seconds on the bus clock (unpaced: the time it
 * would have at the acquisition's rate; the immediate inputs: the time of the reading). 87 for a
 * channel not on the board, Shape above 3, or a value that is not a finite number. */
KORVO_API uint32_t KORVOSIM_SetAnalogSignal(uint32_t BoardID, uint32_t Channel, uint32_t Shape, double Hz,
                                            double Amplitude, double Offset);

/* --- end of simulated streaming converter --- */

/** @} */
/** @defgroup extension Extension API: simulated boards, trace, last error, texts, vendor ID, version, descriptions
 *  @{ */
/* =============================================================================================
 * Extension API: simulated boards, the transfer trace, the thread's last error, result-code texts
 * and the USB vendor ID. These names have no underscore or VB forms.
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

/* The digital port of a simulated board as outside wiring sees it, Size bytes from byte 0 (line n
 * is bit n % 8 of byte n / 8). KORVOSIM_SetDigitalInputs drives the board's lines from outside:
 * input and floating lines read these levels (all 0 until set). KORVOSIM_GetDigitalOutputs reads
 * the levels the board drives: an output line its output latch, other lines 0. 0; 87 for a null
 * pData or a Size above the board's port bytes; 2 for an unknown board ID. */
KORVO_API uint32_t KORVOSIM_SetDigitalInputs(uint32_t BoardID, const uint8_t *pData, uint32_t Size);
KORVO_API uint32_t KORVOSIM_GetDigitalOutputs(uint32_t BoardID, uint8_t *pData, uint32_t Size);

/* One transfer as the board sees it, in USB terms (never the driver's request header). */
typedef struct KORVO_TRACE_RECORD {
    uint32_t DeviceIndex;   /* slot; 0xFFFFFFFF for a handle outside the table */
    uint32_t Kind;          /* 0 control, 1 bulk in, 2 bulk out */
    uint8_t RequestType;    /* control only: 0xC0, 0x40 or 0x80 */
    uint8_t Request;        /* the setup packet's bRequest */
    uint16_t Value;         /* wValue */
    uint16_t Index;         /* wIndex */
    uint32_t PipeID;        /* bulk only */
    uint32_t Requested;     /* bytes asked for (wLength or the bulk size) */
    uint32_t Transferred;   /* bytes moved */
    const uint8_t *pData;   /* the bytes sent, or received; valid during the callback only */
    uint32_t Result;        /* the transfer's result code */
} KORVO_TRACE_RECORD;

/* KORVO_TRACE_RECORD.Kind values. */
#define KORVO_TRACE_CONTROL 0u  /* a control transfer on endpoint 0 */
#define KORVO_TRACE_BULK_IN 1u  /* a read of a bulk IN pipe */
#define KORVO_TRACE_BULK_OUT 2u /* a write to a bulk OUT pipe */

/* The trace callback: one call per transfer (see KORVO_SetTraceCallback). */
typedef void (*KORVO_TRACE_CALLBACK)(const KORVO_TRACE_RECORD *pRecord, void *pContext);

/* Calls pCallback after every transfer the library makes, on the thread that made it, with
 * pContext. NULL turns the trace off. The callback must not call back into the library. 0. A
 * transfer under way on another thread may still report to the previous callback after this
 * returns: keep its context valid until those transfers are done. */
KORVO_API uint32_t KORVO_SetTraceCallback(KORVO_TRACE_CALLBACK pCallback, void *pContext);

/* The calling thread's last-error value (on Windows the same value as GetLastError()). The lookups
 * that return an index report their status here. */
KORVO_API uint32_t KORVO_GetLastError(void);

/* A short English text for a result code, from the result-code table above ("success" for 0,
 * "unknown result code" for a code outside the table). Never NULL; the text is static and stays
 * valid while the library is loaded. */
KORVO_API const char *KORVO_ErrorText(uint32_t Code);

/* The USB vendor ID of the real boards that the libusb back end looks for, from the next
 * enumeration on (GetDevices, KORVO_ReloadDeviceLinks, ...). The build setting KORVO_USB_VENDOR_ID
 * is the default; 0 looks for none (simulated boards only). Boards already open stay open.
 * 0; 87 for a value above 0xFFFF; 50 where the back end has no use for it (Windows, where the
 * drivers publish the boards, and a build without a USB library). */
KORVO_API uint32_t KORVO_SetUsbVendorID(uint32_t VendorID);

/* The analog inputs of a board, for callers that convert raw counts themselves: *pChannels the
 * number of inputs (multiplexer channels, or the two immediate inputs), *pChannelsPerRangeCode how
 * many consecutive channels one range-code byte of the configuration block governs (1, 4 or 8:
 * channel c takes its range from byte c / *pChannelsPerRangeCode; 1 for the immediate inputs,
 * which always read 0-5 V). 0; 1349 for a board without analog inputs; 87 for a null pointer. */
KORVO_API uint32_t KORVO_GetAnalogInputLayout(uint32_t DeviceIndex, uint32_t *pChannels,
                                              uint32_t *pChannelsPerRangeCode);

/* --- library version, board description and range names (extension API) --- */

/* The library's version, "MAJOR.MINOR.PATCH" (the same version as the tool, the pkg-config file,
 * the CMake package and the Python package). Never NULL; static. */
KORVO_API const char *KORVO_GetVersion(void);
/* The same version as one number: MAJOR x 10000 + MINOR x 100 + PATCH (0.1.0 gives 100). */
KORVO_API uint32_t KORVO_GetVersionNumber(void);

/* The version of KORVO_BOARD_DESCRIPTION that this header describes. A caller sets StructSize to
 * sizeof(KORVO_BOARD_DESCRIPTION); later versions only add fields at the end, and the library
 * fills no more than StructSize bytes. */
#define KORVO_BOARD_DESCRIPTION_VERSION 1u

/* KORVO_BOARD_DESCRIPTION.Features bits. */
#define KORVO_FEATURE_ADC_STREAM 0x0001u        /* bulk, continuous and ring acquisition */
#define KORVO_FEATURE_DAC_WAVEFORM 0x0002u      /* waveform output on the analog outputs (every board with them) */
#define KORVO_FEATURE_DAC_CHANNEL_CAL 0x0004u   /* per-channel DAC calibration tables */
#define KORVO_FEATURE_DIO_STREAM 0x0008u        /* clocked digital streaming */
#define KORVO_FEATURE_DIO_SPI 0x0010u
#define KORVO_FEATURE_DIO_DEBOUNCE 0x0020u
#define KORVO_FEATURE_TRISTATE 0x0040u          /* separate tristate groups */
#define KORVO_FEATURE_GATE_SELECT 0x0080u       /* selectable counter gates */
#define KORVO_FEATURE_CLEAR_FIFO 0x0100u
#define KORVO_FEATURE_WATCHDOG 0x0200u

/* KORVO_BOARD_DESCRIPTION.DriverKind. */
#define KORVO_DRIVER_GENERIC 0u  /* the generic driver (WinUSB; libusb on Linux) */
#define KORVO_DRIVER_VENDOR 1u   /* the vendor driver */

/* What a board is and carries, as KORVO_DescribeBoard and KORVOSIM_DescribeModel fill it. */
typedef struct KORVO_BOARD_DESCRIPTION {
    uint32_t StructSize;          /* in: sizeof(KORVO_BOARD_DESCRIPTION) (at least up to Version) */
    uint32_t Version;             /* out: KORVO_BOARD_DESCRIPTION_VERSION of the library */
    uint32_t Slot;                /* the slot the index resolved to */
    uint32_t ProductID;           /* the USB product ID */
    char Name[64];                /* the board's name string, NUL-terminated; "" when it has none */
    uint32_t bHasSerialNumber;    /* 1 when the board has a serial number */
    uint32_t Reserved0;           /* 0; keeps SerialNumber on 8 bytes */
    uint64_t SerialNumber;        /* 0 without one */
    uint32_t DriverKind;          /* KORVO_DRIVER_GENERIC or KORVO_DRIVER_VENDOR */
    uint32_t bSimulated;          /* 1 for a board of the simulated bus (its path or handle is the bus's) */
    uint32_t bKnownModel;         /* 0 for a product ID the library has no entry for (then every
                                   * count below is 0 but EepromBytes) */
    uint32_t Features;            /* KORVO_FEATURE_ bits */
    /* Analog input: the multiplexed 16-bit converter. */
    uint32_t AnalogInputs;        /* multiplexer channels; 0 without the streaming converter */
    uint32_t AnalogInputBits;     /* 16, or 0 */
    uint32_t AnalogRanges;        /* bit n set: range code n can be selected (0xFF: all eight) */
    uint32_t ChannelsPerRangeCode;/* channels one range byte governs (1, 4 or 8); 0 without inputs */
    double MaxConversionRate;     /* conversions per second of the converter, all channels together:
                                   * 1000000, the rate of its own clock; 0 without it */
    uint32_t ImmediateAnalogInputs; /* the two 0-5 V inputs of some output boards, or 0 */
    /* Analog output. */
    uint32_t AnalogOutputs;       /* DAC channels */
    uint32_t AnalogOutputBits;    /* 16, or 0 */
    /* Digital I/O and counters. */
    uint32_t DigitalLines;        /* 8 x the port's bytes */
    uint32_t DigitalGroups;       /* direction bits (groups of lines set as one) */
    uint32_t CounterBlocks;       /* 8254 chips; three counters each */
    uint32_t Counters;            /* 3 x CounterBlocks */
    uint32_t Reserved1;           /* 0; keeps CounterClock on 8 bytes on every system */
    double CounterClock;          /* the counters' root clock in Hz, 0 without counters */
    /* Memories. */
    uint32_t EepromBytes;         /* the user EEPROM that CustomEEPROMRead reaches (256) */
    uint32_t FlashBytes;          /* flash sectors x 65536 bytes; 0 without flash */
    /* Waveform output: the lowest and highest sample rate the clock that paces it makes (the
     * 12 MHz tick divided by 65535 to 1, or on a board that feeds its DAC through the digital
     * stream the stream's oscillator, 1039 Hz to 40 MHz); both 0 without waveform output. */
    double WaveformRateLowest;    /* Hz; 0 without waveform output */
    double WaveformRateHighest;   /* Hz; 0 without waveform output */
} KORVO_BOARD_DESCRIPTION;

/* What the board in a slot is and carries, from the library's own knowledge of its model and
 * calls that change nothing on the board (the prologue fills the slot on first use; the name is
 * QueryDeviceInfo's, cut to 63 characters; the serial number GetDeviceSerialNumber's). Writes
 * min(StructSize, sizeof(KORVO_BOARD_DESCRIPTION)) bytes and leaves StructSize as it is. 0; the
 * prologue's result for an index without a board (2, 1413, 1617); 87 for a NULL pDescription or
 * a StructSize below the end of Version; the read's result when the name or the serial number
 * cannot be read (1617 for a board that has gone). */
KORVO_API uint32_t KORVO_DescribeBoard(uint32_t DeviceIndex, KORVO_BOARD_DESCRIPTION *pDescription);

/* The analog input ranges by name. Range code n: bit 0 bipolar, bit 1 halves the span, bit 2
 * divides it by five: 0 "0-10V", 1 "+-10V", 2 "0-5V", 3 "+-5V", 4 "0-2V", 5 "+-2V", 6 "0-1V",
 * 7 "+-1V". KORVO_RangeName gives the name above for codes 0 to 7 and NULL for others.
 * KORVO_ParseRangeName accepts, for each span N (10, 5, 2, 1) and with or without a trailing
 * "V" (any case, spaces ignored): unipolar "0-N", "0..N", "unipolar N"; bipolar "+-N", "±N"
 * (UTF-8), "-N..N", "-N-N", "bipolar N". Anything else, bare numbers included ("10", "-10":
 * which range is meant is not clear), gives 87 and leaves *pCode alone. 0; 87 for a NULL
 * pointer or a name not in the list. */
KORVO_API const char *KORVO_RangeName(uint32_t Code);
KORVO_API uint32_t KORVO_ParseRangeName(const char *pName, uint32_t *pCode);

/* --- simulator: models and recorded inputs (extension API) --- */

/* The product IDs the simulator has models for (every product ID the library knows), ascending.
 * Writes min(Capacity, number of models) IDs to pProductIDs (which may be NULL when Capacity is
 * 0) and the number of models to *pCount. 0; 87 for a NULL pCount, or a NULL pProductIDs with a
 * Capacity above 0. */
KORVO_API uint32_t KORVOSIM_ListModels(uint32_t *pProductIDs, uint32_t Capacity, uint32_t *pCount);
/* What a simulated board of ProductID would be, without attaching one: the description
 * KORVO_DescribeBoard gives for it (Slot 0xFFFFFFFF, no serial number, DriverKind
 * KORVO_DRIVER_GENERIC, bSimulated 1, the name string the simulated board answers). 0; 2 for a
 * product ID the simulator has no model for (checked first); 87 as for KORVO_DescribeBoard. */
KORVO_API uint32_t KORVOSIM_DescribeModel(uint32_t ProductID, KORVO_BOARD_DESCRIPTION *pDescription);
/* A recording played into an analog input (of either kind), like a signal source plugged in at
 * the time of the call: the input is pVolts[floor((t - t0) x Rate) mod Count], t the time of the
 * conversion on the bus clock as for KORVOSIM_SetAnalogSignal (unpaced streams: the time it would
 * have at the acquisition's rate; the immediate inputs: the time of the reading), t0 the bus-clock
 * time of this call. So pVolts[k] holds for t in [t0 + k / Rate, t0 + (k + 1) / Rate), over and
 * over (the recording loops). t0 belongs to the call, not to an acquisition: acquisitions started
 * later see the recording where it has got to, and only a new call starts it again at pVolts[0].
 * A conversion within a millionth of a sample of a boundary counts as after it. The
 * samples are copied. Count 0 goes back to the level of KORVOSIM_SetAnalogInput (Rate is then not
 * looked at). Replaces a waveform set by KORVOSIM_SetAnalogSignal, and is replaced by one. 0; 2 for
 * an unknown board ID; 1349 for a board without analog inputs; 87 for a channel not on the board,
 * a NULL pVolts with Count above 0, a Rate that is not finite and above 0, or a sample that is not
 * finite; 14 for a recording too large for the memory left. */
KORVO_API uint32_t KORVOSIM_SetAnalogSamples(uint32_t BoardID, uint32_t Channel, const double *pVolts,
                                             uint32_t Count, double Rate);
/* The name of a signal shape of KORVOSIM_SetAnalogSignal, the one table the tool and the Python
 * package take the names from: 0 "none", 1 "sine", 2 "square", 3 "triangle"; NULL for a shape
 * above 3. The texts are static. */
KORVO_API const char *KORVOSIM_SignalShapeName(uint32_t Shape);

/** @} */
#ifdef __cplusplus
}
#endif

#endif /* KORVO_H */
