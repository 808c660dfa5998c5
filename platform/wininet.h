// The HTTP client: a stand-in for the WinINet calls the system makes (internet session with
// an agent name and a proxy, connection to a host, request, send, header query, body read),
// on libcurl.
//
// How it differs from WinINet:
// - HttpSendRequestW runs the whole exchange and keeps the reply body in memory;
//   InternetReadFile then hands it out. A body beyond the handle's size cap fails the send.
// - Proxies are only those the session names: INTERNET_OPEN_TYPE_DIRECT uses none, whatever
//   the environment says (http_proxy and the like are never read); INTERNET_OPEN_TYPE_PROXY
//   uses "host:port" as an HTTP proxy. No other access type is served.
// - Time-outs are explicit and finite: INTERNET_OPTION_CONNECT_TIMEOUT bounds the connection
//   set-up (the name's resolution included), INTERNET_OPTION_RECEIVE_TIMEOUT the whole
//   exchange of one send. Options set on a handle pass to the handles made from it afterwards.
// - In place of closing a handle from another thread, which cancels its requests on Windows,
//   a handle may be given a stop signal (INTERNET_OPTION_STOP_SIGNAL): once it is set, a send
//   under way ends at once, and later ones fail, with ERROR_INTERNET_OPERATION_CANCELLED.
// - Only http:// is spoken; no redirect is followed; nothing is cached.
// - Failures set the thread's last error (platform/last_error.h) to a WinINet code:
//   ERROR_INTERNET_TIMEOUT, ERROR_INTERNET_NAME_NOT_RESOLVED, ERROR_INTERNET_CANNOT_CONNECT,
//   ERROR_INTERNET_INVALID_URL, ERROR_INTERNET_INCORRECT_HANDLE_TYPE or _STATE,
//   ERROR_INTERNET_OPERATION_CANCELLED, or
//   ERROR_INTERNET_CONNECTION_ABORTED for any other failed exchange (the size cap too).
//
// A handle is used by one thread at a time. A request keeps its connection's transport
// alive, so handles may be closed in any order.
#pragma once

#include <cstdint>

#include "platform/last_error.h"
#include "platform/win_types.h"

struct InternetHandle;
using HINTERNET = InternetHandle*;
using INTERNET_PORT = WORD;

inline constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;
inline constexpr DWORD INTERNET_SERVICE_HTTP = 3;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;

inline constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
inline constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;
inline constexpr DWORD INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;
inline constexpr DWORD INTERNET_FLAG_NO_UI = 0x00000200;

inline constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
inline constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;

inline constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
inline constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;
// This stand-in's own options: the largest reply body a send accepts, in bytes (a DWORD);
// the stop signal that ends the handle's sends (a const StopSignal*, platform/stop_signal.h,
// which outlives the handle; null for none).
inline constexpr DWORD INTERNET_OPTION_MAX_RESPONSE_BYTES = 0x10000001;
inline constexpr DWORD INTERNET_OPTION_STOP_SIGNAL = 0x10000002;

// Defaults of a new session.
inline constexpr DWORD kDefaultConnectTimeoutMs = 60000;
inline constexpr DWORD kDefaultReceiveTimeoutMs = 60000;
inline constexpr DWORD kDefaultMaxResponseBytes = 1u << 20;

inline constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
inline constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
inline constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;

HINTERNET InternetOpenW(const char16_t* agent, DWORD accessType, const char16_t* proxy, const char16_t* proxyBypass,
                        DWORD flags);
// Checks the host name (no user part, path or port in it); nothing is sent yet.
HINTERNET InternetConnectW(HINTERNET session, const char16_t* serverName, INTERNET_PORT port,
                           const char16_t* userName, const char16_t* password, DWORD service, DWORD flags,
                           uintptr_t context);
// `acceptTypes` ends with a null entry; the types become one Accept header. Verbs: "GET",
// "POST".
HINTERNET HttpOpenRequestW(HINTERNET connection, const char16_t* verb, const char16_t* objectName,
                           const char16_t* version, const char16_t* referrer, const char16_t** acceptTypes,
                           DWORD flags, uintptr_t context);
// `headers` are CR LF separated lines (length in characters, or -1 up to a NUL); `optional`
// is the request body.
BOOL HttpSendRequestW(HINTERNET request, const char16_t* headers, DWORD headersLength, const void* optional,
                      DWORD optionalLength);
// The header's value as text (bufferLength in bytes, NUL included; too small:
// ERROR_INSUFFICIENT_BUFFER and the size needed), or with HTTP_QUERY_FLAG_NUMBER as a DWORD.
BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength, DWORD* index);
// Up to `toRead` bytes of the reply body; 0 bytes read at its end.
BOOL InternetReadFile(HINTERNET request, void* buffer, DWORD toRead, DWORD* read);
// The options above: INTERNET_OPTION_STOP_SIGNAL a pointer, the others a DWORD other than 0.
BOOL InternetSetOptionW(HINTERNET handle, DWORD option, const void* buffer, DWORD length);
BOOL InternetCloseHandle(HINTERNET handle);

// The major version of the HTTP stack (libcurl's), standing for the file version of the
// WinINet library.
DWORD HttpStackMajorVersion();
