#pragma once

// Plugs the kernel-driver stream into the stream factory, the enumeration and the
// controller manager, beside the WinUSB stream registered before it (its bridges
// come after WinUSB's and before the FTDI ones).
void RegisterKernelDriverTransport();
void UnregisterKernelDriverTransport();
