// The faces of the Manager object whose method names other faces of the same object share
// (Next, Reset, Skip, get_ID, get_Name, put_Name, get_Description, the enumerators of the
// policy and of a file type's extensions, the list face, the language and the terms). One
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
  HRESULT put_Name(BSTR name) final { return GroupPutName(name); }
  HRESULT Next(IGroup** out) final { return GroupNext(out); }
  HRESULT Reset() final { return GroupReset(); }
  HRESULT Skip(ULONG celt) final { return GroupSkip(celt); }

  virtual HRESULT GroupGetId(LONG* out) = 0;
  virtual HRESULT GroupGetName(BSTR* out) = 0;
  virtual HRESULT GroupPutName(BSTR name) = 0;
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

// The catalogues: categories, file types, their extensions and the service ports, each an
// item face with its enumerator.
class CCategory : public ICategory, public IEnumCategories {
 public:
  HRESULT get_ID(LONG* out) final { return CategoryGetId(out); }
  HRESULT get_Name(BSTR* out) final { return CategoryGetName(out); }
  HRESULT Next(ICategory** out) final { return CategoriesNext(out); }
  HRESULT Reset() final { return CategoriesReset(); }
  HRESULT Skip(ULONG celt) final { return CategoriesSkip(celt); }

  virtual HRESULT CategoryGetId(LONG* out) = 0;
  virtual HRESULT CategoryGetName(BSTR* out) = 0;
  virtual HRESULT CategoriesNext(ICategory** out) = 0;
  virtual HRESULT CategoriesReset() = 0;
  virtual HRESULT CategoriesSkip(ULONG celt) = 0;

 protected:
  ~CCategory() = default;
};

class CFileTypesImpl : public IFileTypes, public IEnumFileTypes {
 public:
  HRESULT get_ID(LONG* out) final { return FileTypeGetId(out); }
  HRESULT get_Name(BSTR* out) final { return FileTypeGetName(out); }
  HRESULT EnumerateExtension(IEnumExtension** out) final { return FileTypeEnumerateExtension(out); }
  HRESULT AddExtension(BSTR name, BSTR description, IExtension** out) final {
    return FileTypeAddExtension(name, description, out);
  }
  HRESULT put_Name(BSTR name) final { return FileTypePutName(name); }
  HRESULT Next(IFileTypes** out) final { return FileTypesNext(out); }
  HRESULT Reset() final { return FileTypesReset(); }
  HRESULT Skip(ULONG celt) final { return FileTypesSkip(celt); }

  virtual HRESULT FileTypeGetId(LONG* out) = 0;
  virtual HRESULT FileTypeGetName(BSTR* out) = 0;
  virtual HRESULT FileTypeEnumerateExtension(IEnumExtension** out) = 0;
  virtual HRESULT FileTypeAddExtension(BSTR name, BSTR description, IExtension** out) = 0;
  virtual HRESULT FileTypePutName(BSTR name) = 0;
  virtual HRESULT FileTypesNext(IFileTypes** out) = 0;
  virtual HRESULT FileTypesReset() = 0;
  virtual HRESULT FileTypesSkip(ULONG celt) = 0;

 protected:
  ~CFileTypesImpl() = default;
};

class CExtensionImpl : public IExtension, public IEnumExtension {
 public:
  HRESULT get_ID(LONG* out) final { return ExtensionGetId(out); }
  HRESULT get_Name(BSTR* out) final { return ExtensionGetName(out); }
  HRESULT get_Description(BSTR* out) final { return ExtensionGetDescription(out); }
  HRESULT put_Name(BSTR name) final { return ExtensionPutName(name); }
  HRESULT Next(IExtension** out) final { return ExtensionsNext(out); }
  HRESULT Reset() final { return ExtensionsReset(); }
  HRESULT Skip(ULONG celt) final { return ExtensionsSkip(celt); }

  virtual HRESULT ExtensionGetId(LONG* out) = 0;
  virtual HRESULT ExtensionGetName(BSTR* out) = 0;
  virtual HRESULT ExtensionGetDescription(BSTR* out) = 0;
  virtual HRESULT ExtensionPutName(BSTR name) = 0;
  virtual HRESULT ExtensionsNext(IExtension** out) = 0;
  virtual HRESULT ExtensionsReset() = 0;
  virtual HRESULT ExtensionsSkip(ULONG celt) = 0;

 protected:
  ~CExtensionImpl() = default;
};

class CServicePortsImpl : public IServicePorts, public IEnumServicePorts {
 public:
  HRESULT get_ID(LONG* out) final { return ServicePortGetId(out); }
  HRESULT get_Name(BSTR* out) final { return ServicePortGetName(out); }
  HRESULT get_Description(BSTR* out) final { return ServicePortGetDescription(out); }
  HRESULT Next(IServicePorts** out) final { return ServicePortsNext(out); }
  HRESULT Reset() final { return ServicePortsReset(); }
  HRESULT Skip(ULONG celt) final { return ServicePortsSkip(celt); }

  virtual HRESULT ServicePortGetId(LONG* out) = 0;
  virtual HRESULT ServicePortGetName(BSTR* out) = 0;
  virtual HRESULT ServicePortGetDescription(BSTR* out) = 0;
  virtual HRESULT ServicePortsNext(IServicePorts** out) = 0;
  virtual HRESULT ServicePortsReset() = 0;
  virtual HRESULT ServicePortsSkip(ULONG celt) = 0;

 protected:
  ~CServicePortsImpl() = default;
};
