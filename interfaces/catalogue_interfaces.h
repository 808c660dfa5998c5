// The catalogue faces of the Manager coclass, in slot order: categories with their search
// terms, file types with their extensions, and the service ports, each with its enumerator;
// and the standard categories. Like every item face of the Manager, each shows the one
// current row of its kind.
#pragma once

#include <cstdint>

#include "interfaces/guids.h"
#include "platform/bstr.h"
#include "platform/com.h"

// The standard categories; GetStandartCategories finds the category of each value's number
// (the category service's code).
enum _StandartCategories : int32_t {
  Porno = 0,
  SocialNet = 1,
  IMS = 2,
  Warez = 3,
  FouLanguage = 4,
  Slang = 5,
  Game = 6,
  Casino = 7,
  Alcohol = 8,
  Tabacco = 9,
  Referats = 10,
  Underwear = 11,
  Anonymous = 12,
  Work = 13,
  Chat = 14,
  Advertising = 15,
  Drugs = 16,
  MedicineMinus = 17,
  Private = 18,
  HumorMinus = 19,
  DatingSites = 20,
  Forums = 21,
  Murder = 22,
  Terrorism = 23,
  Mail = 24,
  Federal = 25,
  RosReestr = 26,
  WhiteListRBOC = 27,
  Harmful = 28,
};

struct IEnumExtension;

struct ICategory : IUnknown {
  virtual HRESULT get_ID(LONG* pVal) = 0;
  virtual HRESULT get_Name(BSTR* pVal) = 0;
  // The category number as signed decimal text.
  virtual HRESULT get_GUID(BSTR* pVal) = 0;
  virtual HRESULT GetCountTerms(INT* nTerms) = 0;
  // nItems: the capacity of `terms` on entry, the number filled on return; the caller frees
  // the texts.
  virtual HRESULT GetTerms(INT* nItems, BSTR* terms) = 0;
  // Replaces the category's terms.
  virtual HRESULT PutTerms(INT nItems, BSTR* terms) = 0;

 protected:
  ~ICategory() = default;
};

struct IEnumCategories : IUnknown {
  virtual HRESULT Next(ICategory** ppElement) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Skip(ULONG celt) = 0;

 protected:
  ~IEnumCategories() = default;
};

struct IExtension : IUnknown {
  virtual HRESULT get_ID(LONG* pVal) = 0;
  virtual HRESULT get_IDFileType(LONG* pVal) = 0;
  virtual HRESULT get_Name(BSTR* pVal) = 0;
  virtual HRESULT get_Description(BSTR* pVal) = 0;
  virtual HRESULT put_Name(BSTR newVal) = 0;
  virtual HRESULT put_Description(BSTR newVal) = 0;

 protected:
  ~IExtension() = default;
};

struct IEnumExtension : IUnknown {
  virtual HRESULT Next(IExtension** ppElement) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Skip(ULONG celt) = 0;

 protected:
  ~IEnumExtension() = default;
};

struct IFileTypes : IUnknown {
  // 0 for a file type not stored yet.
  virtual HRESULT get_ID(LONG* pVal) = 0;
  virtual HRESULT get_Name(BSTR* pVal) = 0;
  virtual HRESULT EnumerateExtension(IEnumExtension** ppEnumExtension) = 0;
  virtual HRESULT AddExtension(BSTR bstrExtName, BSTR bstrExtDescription, IExtension** ppExtension) = 0;
  virtual HRESULT get_ContentType(INT* pVal) = 0;
  // Stores a new file type, or renames a stored one.
  virtual HRESULT put_Name(BSTR newVal) = 0;
  virtual HRESULT RemoveExtensionFromFileTypes(LONG idExtension) = 0;

 protected:
  ~IFileTypes() = default;
};

struct IEnumFileTypes : IUnknown {
  virtual HRESULT Next(IFileTypes** ppElement) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Skip(ULONG celt) = 0;

 protected:
  ~IEnumFileTypes() = default;
};

// A read-only catalogue: nothing adds, changes or removes a port.
struct IServicePorts : IUnknown {
  virtual HRESULT get_ID(LONG* pVal) = 0;
  virtual HRESULT get_Name(BSTR* pVal) = 0;
  virtual HRESULT get_port(INT* pVal) = 0;
  virtual HRESULT get_Description(BSTR* pVal) = 0;

 protected:
  ~IServicePorts() = default;
};

struct IEnumServicePorts : IUnknown {
  virtual HRESULT Next(IServicePorts** ppElement) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Skip(ULONG celt) = 0;

 protected:
  ~IEnumServicePorts() = default;
};
