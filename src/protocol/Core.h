// What every board speaks whatever its family: the standard descriptor requests, the name and
// serial-number reads, the EEPROM, the flash, the USB controller's memory (firmware upload), the
// command-set probe, the stream status and the settings requests with their sub-commands. The
// library's code and the simulated boards' firmware both take the requests and values from here,
// so that the two can never disagree about a number.
#pragma once

#include <cstdint>

#ifndef KORVO_DEFAULTS_GUARD
#define KORVO_DEFAULTS_GUARD 0xA5C3
#endif

namespace korvo {

// --- Request types (bmRequestType) ---------------------------------------------------------------
inline constexpr uint8_t kStandardIn = 0x80;
inline constexpr uint8_t kVendorIn = 0xC0;
inline constexpr uint8_t kVendorOut = 0x40;

// --- Descriptors: the standard GET_DESCRIPTOR, which the boards also answer vendor-typed for the
// name -------------------------------------------------------------------------------------------
inline constexpr uint8_t kGetDescriptorRequest = 6;
inline constexpr uint16_t kDeviceDescriptorValue = 0x0100;  // type 1 (device), index 0
inline constexpr uint16_t kLanguagesValue = 0x0300;         // string 0: the languages
inline constexpr uint16_t kNameStringValue = 0x0302;        // string 2: the board's name
inline constexpr uint16_t kLanguageUsEnglish = 0x0409;
inline constexpr uint32_t kDeviceDescriptorSize = 18;
// Where the product ID sits in the device descriptor (idProduct, little-endian).
inline constexpr uint32_t kProductIdOffset = 10;

// --- EEPROM: bytes at the address in wValue, read (vendor in) or written (vendor out) ---------------
inline constexpr uint8_t kEepromRequest = 162;
inline constexpr uint32_t kEepromSize = 8192;
inline constexpr uint16_t kSerialNumberAddress = 0x1DF8;  // 8 bytes, little-endian
inline constexpr uint16_t kUserEepromBase = 0x1E00;       // the caller's area, kUserEepromBytes long
inline constexpr uint32_t kUserEepromBytes = 256;

// --- Flash (the analog-output boards' calibration store) ---------------------------------------------
// Request 181 reads or programs bytes at the word address whose low 16 bits are in wValue and the
// rest in wIndex; programming turns bits from 1 to 0 only. Request 252 erases the sector in wIndex.
inline constexpr uint8_t kFlashRequest = 181;
inline constexpr uint8_t kFlashEraseRequest = 252;
inline constexpr uint32_t kFlashSize = 0x200000;
inline constexpr uint32_t kFlashSectorBytes = 65536;

// --- The USB controller's memory: firmware images, and the CPU-reset register, where byte 1 holds
// the processor in reset and byte 0 lets it run ----------------------------------------------------
inline constexpr uint8_t kControllerMemoryRequest = 160;
inline constexpr uint16_t kCpuResetRegister = 0xE600;
inline constexpr uint32_t kControllerMemorySize = 65536;
inline constexpr uint8_t kCpuHold = 1;
inline constexpr uint8_t kCpuRun = 0;

// --- The command-set probe: byte 0 the command-set version, byte 2 feature bits -------------------
inline constexpr uint8_t kCommandSetProbeRequest = 163;
inline constexpr uint8_t kNewerCommandSetBit = 0x02;  // in byte 2

// --- Stream status: four bytes, little-endian ----------------------------------------------------------
inline constexpr uint8_t kStreamStatusRequest = 180;

// --- Settings: request 60, the sub-command in wIndex -----------------------------------------------------
inline constexpr uint8_t kSettingsRequest = 60;
inline constexpr uint16_t kSaveDefaults = 0x10;
inline constexpr uint16_t kRestoreFactoryDefaults = 0x11;
inline constexpr uint16_t kReadDefaultsTable = 0x20;
inline constexpr uint16_t kWriteDefaultsTable = 0x22;
inline constexpr uint32_t kDefaultsTableMax = 1024;
// The tick clock's divisor of the 12 MHz base clock, sent as 0xFFFF - divisor in wValue.
inline constexpr uint16_t kTickDivisorSetting = 0x8001;
// The guard that the firmware requires in wValue before it changes its stored power-on defaults
// (save, restore, table write). It keeps a stray request from rewriting the defaults; it is not a
// secret. A build for boards whose firmware expects another value sets KORVO_DEFAULTS_GUARD.
inline constexpr uint16_t kDefaultsGuard = KORVO_DEFAULTS_GUARD;

}  // namespace korvo
