// The current category, file type, extension and service port of a Manager object, each
// with its kind's cursor: what the catalogue faces show.
#pragma once

#include <cstdint>

#include "database/file_types.h"
#include "database/statistics.h"
#include "manager/current_row.h"
#include "platform/cstring.h"

struct CategoryCache {
  int32_t categoryId = 0;
  int32_t number = 0;  // the category service's code
  CString name;
  KindCursor<CCategoryStringAccessor> cursor;
  // The policy whose categories the enumeration lists, 0 for all of them: what Reset opens
  // again once the cursor is closed. It belongs to the category enumerations alone, so that
  // no policy call changes what a category walk lists.
  int32_t policyFilter = 0;
};

struct FileTypeCache {
  int32_t fileTypeId = 0;
  CString name;
  int32_t contentType = 0;
  KindCursor<CFileTypesStringAccessor> cursor;
  // The file type exists only in the object: put_Name inserts its row. Its own flag, so that
  // a cursor that stands on a row not handed out yet never makes a rename an insert.
  bool newFileType = false;
};

struct ExtensionCache {
  int32_t extensionId = 0;
  int32_t fileTypeId = 0;
  CString name;
  CString description;
  KindCursor<CExtensionAccessor> cursor;
};

struct ServicePortCache {
  int32_t portId = 0;
  int32_t port = 0;
  CString name;
  CString description;
  KindCursor<CServicePortsAccessor> cursor;
};
