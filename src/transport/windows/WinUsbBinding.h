// The generic USB driver's function set, bound by name from its system library at run time.
//
// The library must load on machines where the generic driver's DLL is missing: it is looked up
// with LoadLibraryA/GetProcAddress, never linked, and when it cannot be bound the generic-driver
// boards are simply not looked for. The types below are the functions' binary interface (the
// USB-standard records they exchange), declared here because the library links no import library
// or header of that DLL.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace korvo::windows {

// The setup packet as the generic driver takes it, by value: the 8 bytes of a USB control request.
struct WinUsbSetupPacket {
    UCHAR RequestType;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Length;
};
static_assert(sizeof(WinUsbSetupPacket) == 8);

// The USB standard interface descriptor (9 bytes, byte fields only).
struct WinUsbInterfaceDescriptor {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
};
static_assert(sizeof(WinUsbInterfaceDescriptor) == 9);

// What the generic driver reports about a pipe. The pipe type is a 32-bit enumeration there
// (control 0, isochronous 1, bulk 2, interrupt 3).
struct WinUsbPipeInformation {
    INT32 PipeType;
    UCHAR PipeId;
    USHORT MaximumPacketSize;
    UCHAR Interval;
};
static_assert(sizeof(WinUsbPipeInformation) == 12);
static_assert(offsetof(WinUsbPipeInformation, PipeId) == 4);
static_assert(offsetof(WinUsbPipeInformation, MaximumPacketSize) == 6);
static_assert(offsetof(WinUsbPipeInformation, Interval) == 8);

using WinUsbInterfaceHandle = PVOID;

using WinUsbInitializeFn = BOOL(WINAPI *)(HANDLE DeviceHandle, WinUsbInterfaceHandle *InterfaceHandle);
using WinUsbFreeFn = BOOL(WINAPI *)(WinUsbInterfaceHandle InterfaceHandle);
using WinUsbControlTransferFn = BOOL(WINAPI *)(WinUsbInterfaceHandle InterfaceHandle, WinUsbSetupPacket SetupPacket,
                                               PUCHAR Buffer, ULONG BufferLength, PULONG LengthTransferred,
                                               LPOVERLAPPED Overlapped);
using WinUsbGetDescriptorFn = BOOL(WINAPI *)(WinUsbInterfaceHandle InterfaceHandle, UCHAR DescriptorType,
                                             UCHAR Index, USHORT LanguageID, PUCHAR Buffer, ULONG BufferLength,
                                             PULONG LengthTransferred);
using WinUsbQueryInterfaceSettingsFn = BOOL(WINAPI *)(WinUsbInterfaceHandle InterfaceHandle,
                                                      UCHAR AlternateInterfaceNumber,
                                                      WinUsbInterfaceDescriptor *Descriptor);
using WinUsbQueryPipeFn = BOOL(WINAPI *)(WinUsbInterfaceHandle InterfaceHandle, UCHAR AlternateInterfaceNumber,
                                         UCHAR PipeIndex, WinUsbPipeInformation *PipeInformation);
using WinUsbPipeTransferFn = BOOL(WINAPI *)(WinUsbInterfaceHandle InterfaceHandle, UCHAR PipeID, PUCHAR Buffer,
                                            ULONG BufferLength, PULONG LengthTransferred,
                                            LPOVERLAPPED Overlapped);

// The generic driver's system library and the eight entries the library uses, by export name.
inline constexpr const char *kWinUsbLibrary = "WinUSB.dll";
inline constexpr const char *kWinUsbEntryNames[8] = {
    "WinUsb_Initialize",   "WinUsb_Free",          "WinUsb_ControlTransfer", "WinUsb_GetDescriptor",
    "WinUsb_QueryInterfaceSettings", "WinUsb_QueryPipe", "WinUsb_WritePipe", "WinUsb_ReadPipe",
};

// One binding of the function set. Bound is true only when the library was loaded and every entry
// was found: a DLL of that name lacking one of them must not leave a null entry to be called later.
struct WinUsbFunctions {
    HMODULE Module = nullptr;  // kept loaded for the life of the process
    bool Bound = false;
    WinUsbInitializeFn Initialize = nullptr;
    WinUsbFreeFn Free = nullptr;
    WinUsbControlTransferFn ControlTransfer = nullptr;
    WinUsbGetDescriptorFn GetDescriptor = nullptr;
    WinUsbQueryInterfaceSettingsFn QueryInterfaceSettings = nullptr;
    WinUsbQueryPipeFn QueryPipe = nullptr;
    WinUsbPipeTransferFn WritePipe = nullptr;
    WinUsbPipeTransferFn ReadPipe = nullptr;

    // The entries in the order of kWinUsbEntryNames, as untyped addresses (for diagnostics).
    FARPROC Entry(size_t i) const;
};

// Loads `library` and looks up the eight entries by name. Never frees the library: bound entries
// stay callable until the process ends. Does not change the calling thread's last error.
WinUsbFunctions BindWinUsb(const char *library);

// The process's binding of kWinUsbLibrary, made once while the library's modules are initialised
// (static initialisation of this module, or the first call, whichever comes first).
const WinUsbFunctions &TheWinUsbBinding();

}  // namespace korvo::windows
