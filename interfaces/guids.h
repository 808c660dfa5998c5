// The module's class, interface, type-library and application ids. Ids the system's callers
// know are given; the ones marked "made here" were generated once for this module and never
// change.
#pragma once

#include "platform/guid.h"

// Type library "BrenvikLib", version 1.0.
inline constexpr GUID LIBID_BrenvikLib = MakeGuid("56bf72f1-c336-42c9-a903-b730b70a3d99");
// The module's AppID (made here).
inline constexpr GUID APPID_Brenvik = MakeGuid("8fc747a9-ea82-4d0d-ba02-9d477949f256");

// Coclasses.
inline constexpr CLSID CLSID_Filter = MakeGuid("13598449-e50a-4113-a179-ac563eba7d78");
inline constexpr CLSID CLSID_Logs = MakeGuid("c38d815d-0525-4404-8ee2-2852c533b3e8");
inline constexpr CLSID CLSID_Manager = MakeGuid("d38572ee-fe27-4ddf-8c38-5c7c1a5c04f3");  // made here
inline constexpr CLSID CLSID_SystemProperty = MakeGuid("4607f453-bba4-4628-a984-1f8d6f84da7e");
inline constexpr CLSID CLSID_CompReg = MakeGuid("7affcf34-4d7c-4e7c-b1bd-5b1d6a482546");  // made here

// Interfaces.
inline constexpr IID IID_IFilter2 = MakeGuid("e5bccd6f-4e0f-4ca0-b7fe-d27e91550ebf");
inline constexpr IID IID_IPolicyInfo = MakeGuid("62d35e16-df58-4591-95ab-9ec60b5d617f");
inline constexpr IID IID_ILogs2 = MakeGuid("3dc45ac0-5c41-439f-80f3-6636ab58ff0e");
inline constexpr IID IID_ILogs = MakeGuid("1c622202-957f-484b-9fac-f5ef6f244c1e");
inline constexpr IID IID_IFilter = MakeGuid("1afe9ee9-b89e-4ac1-8ac4-3be6afd789e5");
inline constexpr IID IID_ILogTraffic = MakeGuid("e8238cf9-273a-4fa7-8470-ac70842f64e9");
inline constexpr IID IID_IComponentRegistrar = MakeGuid("7a77aad1-7546-44f1-b2d4-ba5565416f55");  // made here
inline constexpr IID IID_IAuthorize = MakeGuid("8c8463a0-e151-4033-be90-f8310cfbc98f");  // made here
inline constexpr IID IID_IManager2 = MakeGuid("f7ed3bf7-b7cc-41af-a728-534197b3e400");  // made here
inline constexpr IID IID_IManager = MakeGuid("0ac5a517-1e93-4d8d-b789-b2054699d3ee");   // made here
inline constexpr IID IID_IDBInit = MakeGuid("5d265901-307f-46e7-b7ae-266d1a69364f");
inline constexpr IID IID_IFilterTimes = MakeGuid("48806816-3cf2-451f-b5b3-9a2487773b0f");
inline constexpr IID IID_ISettings = MakeGuid("7bfd2e4c-dafd-4902-9e33-3f5941775299");
// The administration services' faces of the Manager.
inline constexpr IID IID_ITray = MakeGuid("5316def0-6fae-4c27-bf2a-96406f9e3699");         // made here
inline constexpr IID IID_IUpdateData = MakeGuid("87c414bb-80e0-4fc3-a715-6e11adbfeee8");   // made here
inline constexpr IID IID_ICheckServer = MakeGuid("0c9425d1-8eeb-475e-a3e6-56ac9efc4c04");  // made here

// The policy faces of the Manager.
inline constexpr IID IID_IPolicy = MakeGuid("8cd58345-cc24-4d6a-b195-ec83f258c9a6");
inline constexpr IID IID_IEnumPolicy = MakeGuid("17f265bc-1cb5-4afa-abb3-e22fea9134bb");  // made here
inline constexpr IID IID_IWorkTimes = MakeGuid("63db3b53-509b-4b7b-a201-e92a8b9749c3");
inline constexpr IID IID_IListUrls = MakeGuid("a40a08f1-d95d-4156-9f77-51b0c0bd0459");  // made here
inline constexpr IID IID_ITrafficLimit = MakeGuid("9e84cd67-554a-4a84-a25e-87f5d8b188fb");
// Groups and users.
inline constexpr IID IID_IGroup = MakeGuid("7c47605b-abef-4bcb-a1ed-e26339b491ee");
inline constexpr IID IID_IEnumGroups = MakeGuid("ee47a384-596e-4549-9e97-791729717362");
inline constexpr IID IID_IUser = MakeGuid("eb29f6e5-60bd-4f73-89c6-6dc1b4587846");
inline constexpr IID IID_IEnumUsers = MakeGuid("e8310b87-cd31-4efe-9564-c4b13617aa57");
// The catalogues: categories, file types with their extensions, service ports.
inline constexpr IID IID_ICategory = MakeGuid("32db0b18-e48c-40c1-8f78-6953d3a8c7a1");
inline constexpr IID IID_IEnumCategories = MakeGuid("18dbf58c-5969-45da-86e6-92747a0411b0");
inline constexpr IID IID_IFileTypes = MakeGuid("f61a4569-67c7-4dd7-aa4c-1b13206d9fbe");
inline constexpr IID IID_IEnumFileTypes = MakeGuid("0c528f40-c08d-4084-8403-19a41a59457a");
inline constexpr IID IID_IExtension = MakeGuid("80af7bb4-ddf2-449e-a877-919433f61b97");
inline constexpr IID IID_IEnumExtension = MakeGuid("3d335322-b945-40e4-9db7-132a582bc7b6");
inline constexpr IID IID_IServicePorts = MakeGuid("b23d8945-023e-4069-b4bc-ad25c4115d84");
inline constexpr IID IID_IEnumServicePorts = MakeGuid("27b349d8-0b77-4966-b475-c41514f8b328");

// The faces of the SystemProperty coclass.
inline constexpr IID IID_ISystemProperty = MakeGuid("710f1b9d-ad62-44cf-afee-9db351dd908e");
inline constexpr IID IID_IProccesses = MakeGuid("f29be804-e03f-4867-a146-18936f2bb34b");
inline constexpr IID IID_IDevices = MakeGuid("5ee6b38e-8a80-4dc2-a6ee-4b0db727f00f");

// Records that travel in arrays of records.
inline constexpr GUID GUID_LIST_PROCESSES = MakeGuid("8b53538d-a81b-4327-a044-200e9fee1538");
inline constexpr GUID GUID_LIST_DEVICES = MakeGuid("8e202c05-cfd3-4eac-9602-603ebb2806b8");
