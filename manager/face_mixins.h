// The faces of the Manager object whose method names other faces of the same object share
// (Next, Reset, Skip, get_ID, get_Name, the policy's enumerators and its list face, the
// language and the terms). One
// C++ override would serve every face with the same name and signature, so each mixin
// forwards those methods to operations of its own names, which CManager implements; the
// other methods CManager overrides directly.
#pragma once

#include "interfaces/catalogue_interfaces.h"
#include "interfaces/group_interfaces.h"
#include "interfaces/manager_interfaces.h"
#include "interfaces/policy_interfaces.h"
#include "interfaces/services_interfaces.h"

// IManager2 and the old IManager, where the policy face has the same names.
class IManagerImpl : public IManager2, public IManager {
 public:
  HRESULT EnumerateCategories(IEnumCategories** out) final { return ManagerEnumerateCategories(out); }
  HRESULT EnumerateServicePorts(IEnumServicePorts** out) final { return ManagerEnumerateServicePorts(out); }
  HRESULT get_ListUrls(IListUrls** out) final { return ManagerGetListUrls(out); }
  HRESULT get_Locality(LONG* out) final { return ManagerGetLocality(out); }

  virtual HRESULT ManagerEnumerateCategories(IEnumCategories** out) = 0;
  virtual HRESULT ManagerEnumerateServicePorts(IEnumServicePorts** out) = 0;
  virtual HRESULT ManagerGetListUrls(IListUrls** out) = 0;
  virtual HRESULT ManagerGetLocality(LONG* out) = 0;

 protected:
  ~IManagerImpl() = default;
};

class CPolicy : public IPolicy, public IEnumPolicy {
 public:
  HRESULT EnumerateCategories(IEnumCategories** out) final { return PolicyEnumerateCategories(out); }
  HRESULT EnumerateServicePorts(IEnumServicePorts** out) final { return PolicyEnumerateServicePorts(out); }
  HRESULT EnumerateExtension(IEnumExtension** out) final { return PolicyEnumerateExtension(out); }
  HRESULT get_ListUrls(IListUrls** out) final { return PolicyGetListUrls(out); }
  HRESULT Next(IPolicy** out) final { return PolicyNext(out); }
  HRESULT Reset() final { return PolicyReset(); }
  HRESULT Skip(ULONG celt) final { return PolicySkip(celt); }

  virtual HRESULT PolicyEnumerateCategories(IEnumCategories** out) = 0;
  virtual HRESULT PolicyEnumerateServicePorts(IEnumServicePorts** out) = 0;
  virtual HRESULT PolicyEnumerateExtension(IEnumExtension** out) = 0;
  virtual HRESULT PolicyGetListUrls(IListUrls** out) = 0;
  virtual HRESULT PolicyNext(IPolicy** out) = 0;
  virtual HRESULT PolicyReset() = 0;
  virtual HRESULT PolicySkip(ULONG celt) = 0;

 protected:
  ~CPolicy() = default;
};

class CGroup : public IGroup, public IEnumGroups {
 public:
  HRESULT get_ID(LONG* out) final { return GroupGetId(out); }
  HRESULT get_Name(BSTR* out) final { return GroupGetName(out); }
  HRESULT Next(IGroup** out) final { return GroupNext(out); }
  HRESULT Reset() final { return GroupReset(); }
  HRESULT Skip(ULONG celt) final { return GroupSkip(celt); }

  virtual HRESULT GroupGetId(LONG* out) = 0;
  virtual HRESULT GroupGetName(BSTR* out) = 0;
  virtual HRESULT GroupNext(IGroup** out) = 0;
  virtual HRESULT GroupReset() = 0;
  virtual HRESULT GroupSkip(ULONG celt) = 0;

 protected:
  ~CGroup() = default;
};

class CUser : public IUser, public IEnumUsers {
 public:
  HRESULT get_ID(LONG* out) final { return UserGetId(out); }
  HRESULT get_Name(BSTR* out) final { return UserGetName(out); }
  HRESULT Next(IUser** out) final { return UserNext(out); }
  HRESULT Reset() final { return UserReset(); }
  HRESULT Skip(ULONG celt) final { return UserSkip(celt); }

  virtual HRESULT UserGetId(LONG* out) = 0;
  virtual HRESULT UserGetName(BSTR* out) = 0;
  virtual HRESULT UserNext(IUser** out) = 0;
  virtual HRESULT UserReset() = 0;
  virtual HRESULT UserSkip(ULONG celt) = 0;

 protected:
  ~CUser() = default;
};

// The work times of the current policy; the filter times have the same method names.
class CWorkTimes : public IWorkTimes {
 public:
  HRESULT get_CountTimeParts(INT* out) final { return WorkTimesCount(out); }
  HRESULT GetWorkTimes(INT* count, WORKTIME* times) final { return WorkTimesGet(count, times); }
  HRESULT SetWorkTimes(INT count, WORKTIME* times) final { return WorkTimesSet(count, times); }

  virtual HRESULT WorkTimesCount(INT* out) = 0;
  virtual HRESULT WorkTimesGet(INT* count, WORKTIME* times) = 0;
  virtual HRESULT WorkTimesSet(INT count, WORKTIME* times) = 0;

 protected:
  ~CWorkTimes() = default;
};

// The filter times of the installation, under the work times' method names.
class CFilterTimes : public IFilterTimes {
 public:
  HRESULT get_CountTimeParts(INT* out) final { return FilterTimesCount(out); }
  HRESULT GetWorkTimes(INT* count, WORKTIME* times) final { return FilterTimesGet(count, times); }
  HRESULT SetWorkTimes(INT count, WORKTIME* times) final { return FilterTimesSet(count, times); }

  virtual HRESULT FilterTimesCount(INT* out) = 0;
  virtual HRESULT FilterTimesGet(INT* count, WORKTIME* times) = 0;
  virtual HRESULT FilterTimesSet(INT count, WORKTIME* times) = 0;

 protected:
  ~CFilterTimes() = default;
};

// The tray's language is read afresh from the settings row, the manager's is the one the
// object holds. isAdmin and get_DebugLog are the same bodies as the manager's.
class CTray : public ITray {
 public:
  HRESULT get_Locality(LONG* out) final { return GetLocalityImpl(out); }

  virtual HRESULT GetLocalityImpl(LONG* out) = 0;

 protected:
  ~CTray() = default;
};

// The category's PutTerms replaces one category's terms; the update's adds a catalogue's.
// The methods that IManager2 has too are the same bodies as the manager's.
class CUpdateData : public IUpdateData {
 public:
  HRESULT PutTerms(INT nItems, _TERM_INFO* terms) final { return StoreTerms(nItems, terms); }
  HRESULT ClearAllTerms() final { return DeleteAllTerms(); }

  virtual HRESULT StoreTerms(INT nItems, _TERM_INFO* terms) = 0;
  virtual HRESULT DeleteAllTerms() = 0;

 protected:
  ~CUpdateData() = default;
};

// The enumerators of the catalogues that the policy face hands out.
#define BRENVIK_CATALOGUE_ENUM_MIXIN(Mixin, Face, Item, Prefix)                \
  class Mixin : public Face {                                                   \
   public:                                                                      \
    HRESULT Next(Item** out) final { return Prefix##Next(out); }                \
    HRESULT Reset() final { return Prefix##Reset(); }                           \
    HRESULT Skip(ULONG celt) final { return Prefix##Skip(celt); }               \
    virtual HRESULT Prefix##Next(Item** out) = 0;                               \
    virtual HRESULT Prefix##Reset() = 0;                                        \
    virtual HRESULT Prefix##Skip(ULONG celt) = 0;                               \
                                                                                \
   protected:                                                                   \
    ~Mixin() = default;                                                         \
  };
BRENVIK_CATALOGUE_ENUM_MIXIN(CCategoryEnum, IEnumCategories, ICategory, Categories)
BRENVIK_CATALOGUE_ENUM_MIXIN(CServicePortsEnum, IEnumServicePorts, IServicePorts, ServicePorts)
BRENVIK_CATALOGUE_ENUM_MIXIN(CExtensionEnum, IEnumExtension, IExtension, Extensions)
#undef BRENVIK_CATALOGUE_ENUM_MIXIN
