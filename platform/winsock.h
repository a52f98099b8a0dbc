#pragma once
// Windows back end only: Winsock's headers, which must come before the
// system's main header.
#include <winsock2.h>
#include <ws2tcpip.h>
