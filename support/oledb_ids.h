// Interface ids of the OLE DB objects whose failures the database layer reports; they name
// the failing interface in error records and in QEB::OLEDB::ExceptionDB.
#pragma once

#include "platform/guid.h"

inline constexpr IID IID_IDBInitialize = MakeGuid("0c733a8b-2a1c-11ce-ade5-00aa0044773d");
inline constexpr IID IID_IOpenRowset = MakeGuid("0c733a69-2a1c-11ce-ade5-00aa0044773d");
inline constexpr IID IID_ITransactionLocal = MakeGuid("0c733a5f-2a1c-11ce-ade5-00aa0044773d");
inline constexpr IID IID_ITransaction = MakeGuid("0fb15084-af41-11ce-bd2b-204c4f4f5020");
inline constexpr IID IID_ICommand = MakeGuid("0c733a63-2a1c-11ce-ade5-00aa0044773d");
inline constexpr IID IID_IRowset = MakeGuid("0c733a7c-2a1c-11ce-ade5-00aa0044773d");
