// The enumerators of the catalogues a policy links (categories, service ports, extensions),
// in slot order. Their item faces are declared only.
#pragma once

#include "interfaces/guids.h"
#include "platform/com.h"

struct ICategory;
struct IServicePorts;
struct IExtension;

struct IEnumCategories : IUnknown {
  virtual HRESULT Next(ICategory** ppElement) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Skip(ULONG celt) = 0;

 protected:
  ~IEnumCategories() = default;
};

struct IEnumServicePorts : IUnknown {
  virtual HRESULT Next(IServicePorts** ppElement) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Skip(ULONG celt) = 0;

 protected:
  ~IEnumServicePorts() = default;
};

struct IEnumExtension : IUnknown {
  virtual HRESULT Next(IExtension** ppElement) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Skip(ULONG celt) = 0;

 protected:
  ~IEnumExtension() = default;
};
