// The group and user faces of the Manager coclass, in slot order. A group names the policy
// of its users; a user is a Windows account by its SID text.
#pragma once

#include "interfaces/guids.h"
#include "interfaces/policy_interfaces.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/guid.h"

struct IEnumUsers;

struct IGroup : IUnknown {
  // 0 for a group not stored yet.
  virtual HRESULT get_ID(LONG* pVal) = 0;
  // Changes nothing.
  virtual HRESULT put_ID(LONG newVal) = 0;
  virtual HRESULT get_Name(BSTR* pVal) = 0;
  // Stores a new group, or renames a stored one.
  virtual HRESULT put_Name(BSTR newVal) = 0;
  virtual HRESULT get_WorkTimes(IWorkTimes** ppWorkTimes) = 0;
  virtual HRESULT get_Policy(IPolicy** ppPolicy) = 0;
  virtual HRESULT SetPolicy(GUID idPolicy) = 0;
  virtual HRESULT AddUser(BSTR usid, BSTR Name, LONG* idUser) = 0;
  virtual HRESULT RemoveUser(LONG ID) = 0;
  virtual HRESULT EnumerateUsers(IEnumUsers** ppEnumUsers) = 0;

 protected:
  ~IGroup() = default;
};

struct IEnumGroups : IUnknown {
  virtual HRESULT Next(IGroup** ppElement) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Skip(ULONG celt) = 0;

 protected:
  ~IEnumGroups() = default;
};

struct IUser : IUnknown {
  virtual HRESULT get_ID(LONG* pVal) = 0;
  virtual HRESULT get_SID(BSTR* pVal) = 0;
  virtual HRESULT get_Name(BSTR* pVal) = 0;

 protected:
  ~IUser() = default;
};

struct IEnumUsers : IUnknown {
  virtual HRESULT Next(IUser** ppElement) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Skip(ULONG celt) = 0;

 protected:
  ~IEnumUsers() = default;
};
