// OLE Automation's SAFEARRAY: the descriptor of 64-bit Windows (dimensions, element size,
// lock count, data, bounds with the last dimension first) and the calls that make, lock and
// inspect arrays. What an array says of its elements sits in front of the descriptor, where
// 64-bit Windows keeps it, so that arrays a caller lays out by hand read alike:
//   FADF_RECORD       the IRecordInfo pointer in the 8 bytes just before the descriptor;
//   FADF_HAVEVARTYPE  the VARTYPE in the 4 bytes just before it (a DWORD, the type in its
//                     low 16 bits);
//   FADF_HAVEIID      an IID in the 16 bytes before it (FADF_DISPATCH or FADF_UNKNOWN says
//                     which interface pointers the elements are).
// An array without these flags says nothing of its elements.
//
// Element types: VT_UI1, VT_I2, VT_I4, VT_INT, VT_R8 and VT_RECORD (through
// SafeArrayCreateEx or SafeArrayCreateVectorEx with the IRecordInfo). Destroying a record
// array clears every element first (its BSTRs are freed).
#pragma once

#include "platform/record_info.h"

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];  // cDims of them, the last dimension first
};
static_assert(sizeof(SAFEARRAY) == 32, "the SAFEARRAY of 64-bit Windows");

inline constexpr USHORT FADF_AUTO = 0x0001;
inline constexpr USHORT FADF_STATIC = 0x0002;
inline constexpr USHORT FADF_EMBEDDED = 0x0004;
inline constexpr USHORT FADF_RECORD = 0x0020;
inline constexpr USHORT FADF_HAVEIID = 0x0040;
inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;

inline constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeHresult(0x8002000D);

// `bounds` lists the dimensions first to last. Null for an unknown element type, a
// VT_RECORD array without its description, no dimensions, or more data than 2 GiB.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);
// `extra` is the IRecordInfo of a VT_RECORD array (referenced); other types ignore it.
SAFEARRAY* SafeArrayCreateEx(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds, void* extra);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
SAFEARRAY* SafeArrayCreateVectorEx(VARTYPE vt, LONG lowerBound, ULONG elements, void* extra);
// Destroys an array made by the calls above: DISP_E_ARRAYISLOCKED while locked; a null array
// is no error. An array whose memory is the caller's (FADF_AUTO, FADF_STATIC, FADF_EMBEDDED)
// or that says nothing of its elements is refused with E_INVALIDARG and left alone.
HRESULT SafeArrayDestroy(SAFEARRAY* array);

// Locks the array and hands out its data; every success is matched by one Unaccess
// (E_UNEXPECTED when the array is not locked).
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);

// 0 for a null array.
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
// Dimension `dim` counts from 1; DISP_E_BADINDEX outside 1..cDims.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
// VT_RECORD, VT_DISPATCH or VT_UNKNOWN by the flags, else the stored VARTYPE; E_INVALIDARG
// for an array that says nothing of its elements.
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
// The record description of a VT_RECORD array (referenced for the caller); E_INVALIDARG for
// any other array.
HRESULT SafeArrayGetRecordInfo(SAFEARRAY* array, IRecordInfo** info);
