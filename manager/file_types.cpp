// The file-type kind and the extension kind of the Manager: file types with their names in
// the settings language and their content types, and the file-name extensions of each, with
// a description.
#include <cstdint>
#include <memory>

#include "database/file_types.h"
#include "database/localized_strings.h"
#include "database/sql_values.h"
#include "manager/face_method.h"
#include "support/sql_helpers.h"

namespace {

constexpr const char16_t* kEnumerateFileTypes = u"Ошибка инициализации перечисления типов файлов: ";
constexpr const char16_t* kNextFileTypeCrypto = u"Криптографическая ошибка в IEnumFileTypes::Next: ";
constexpr const char16_t* kFileTypeNameCrypto = u"Криптографическая ошибка при записи названия группы: ";
constexpr const char16_t* kCreateFileType = u"Ошибка создания расширения: ";
constexpr const char16_t* kRemoveFileType = u"Ошибка удаления группы расширений файлов №?: ";
constexpr const char16_t* kRemoveExtension = u"Ошибка удаления расширения файла №?: ";
constexpr const char16_t* kNextExtensionCrypto = u"Криптографическая ошибка в IEnumExtension::Next: ";
constexpr const char16_t* kExtensionNameCrypto = u"Криптографическая ошибка при записи названия расширения файла: ";
constexpr const char16_t* kExtensionDescriptionCrypto =
    u"Криптографическая ошибка при записи описания расширения файла: ";

// Looks a row up by the extension's own id, whereas CExtensionAccessor::kStoredQuery is run with a
// file type's id. A new extension is loaded with it, and both put methods find their row with it.
constexpr const char16_t* kOneExtension = u"SELECT Field1,Field2,Field3,Field4 FROM USysTable20 WHERE (Field1=?)";
// USysTable21 links a policy (Field1) to an extension (Field2). With IN, an extension linked to
// the policy twice is still listed once; a join would repeat it.
constexpr const char16_t* kExtensionsOfPolicy =
    u"SELECT Field1,Field2,Field3,Field4 FROM USysTable20 WHERE Field1 IN (SELECT Field2 FROM USysTable21 WHERE"
    u" Field1=?)";

}  // namespace

// Clearing newFileType is what makes a later FileTypePutName replace this row's name instead of
// inserting another file type. There is a single fileType_, so the values loaded before are
// overwritten.
void CManager::LoadCurrentFileType() {
  auto& row = fileType_.cursor.row();
  fileType_.fileTypeId = row.Field1.value;
  fileType_.name = cipher_.DecryptStr(row.Field4.value);
  fileType_.contentType = cipher_.DecryptValue<int32_t>(row.Field3.value);
  fileType_.newFileType = false;
}

// The name is kept in the row itself and only decrypted, while Field4 is the id of a string, so
// the description takes a further read through session_. fileType_ stays as it is, even if the
// extension belongs to another file type.
void CManager::LoadCurrentExtension() {
  auto& row = extension_.cursor.row();
  extension_.extensionId = row.Field1.value;
  extension_.fileTypeId = row.Field2.value;
  extension_.name = cipher_.DecryptStr(row.Field3.value);
  extension_.description = ReadStringText(row.Field4.value, session_, cipher_);
}

std::unique_ptr<ListCursor<CFileTypesStringAccessor>> CManager::AllFileTypesSet() {
  return std::make_unique<ListCursor<CFileTypesStringAccessor>>(&session_);
}

// A null query takes the cursor's default set, and `id` is then ignored. Otherwise `id` fills the
// query's one parameter, so whether it means an extension, a file type or a policy depends on the
// query passed.
std::unique_ptr<ListCursor<CExtensionAccessor>> CManager::ExtensionsSet(const char16_t* query, int32_t id) {
  if (query == nullptr) return std::make_unique<ListCursor<CExtensionAccessor>>(&session_);
  return std::make_unique<ListCursor<CExtensionAccessor>>(&session_, query, id);
}

HRESULT CManager::EnumerateFileTypes(IEnumFileTypes** ppEnumFileTypes) {
  return RunFaceMethod({kEnumerateFileTypes, kEnumerateFileTypes, kEnumerateFileTypes}, OnFailure::kNothing, [&] {
    return EnumerateItems(fileType_.cursor, [this] { return AllFileTypesSet(); }, static_cast<IEnumFileTypes*>(this),
                          ppEnumFileTypes);
  });
}

HRESULT CManager::FileTypesNext(IFileTypes** out) {
  return RunFaceMethod({nullptr, kNextFileTypeCrypto, u""}, OnFailure::kNothing, [&] {
    // What is handed out is this object again, not a copy of the row. A pointer kept from an
    // earlier call therefore shows the newly loaded file type once the next one is read.
    return NextItem(fileType_.cursor, static_cast<IFileTypes*>(this), out, [this](auto&) { LoadCurrentFileType(); });
  });
}

HRESULT CManager::FileTypesReset() {
  return RunFaceMethod({nullptr, nullptr, u""}, OnFailure::kNothing,
                       [&] { return ResetItems(fileType_.cursor, [this] { return AllFileTypesSet(); }); });
}

HRESULT CManager::FileTypesSkip(ULONG celt) {
  return RunFaceMethod({}, OnFailure::kNothing, [&] { return SkipItems(fileType_.cursor, celt); });
}

// Nothing is stored until put_Name.
HRESULT CManager::CreateFileTypes(IFileTypes** ppFileTypes) {
  return RunFaceMethod({nullptr, nullptr, kCreateFileType}, OnFailure::kNothing, [&] {
    // fileType_ serves both the enumeration and the file type being made, so the cursor is closed
    // before the fields are cleared.
    fileType_.cursor.Close();
    // Id 0 with newFileType set is the state in which FileTypeAddExtension refuses and
    // FileTypePutName inserts.
    fileType_.fileTypeId = 0;
    fileType_.name.Empty();
    fileType_.contentType = 0;
    fileType_.newFileType = true;
    return HandOut<IFileTypes>(this, ppFileTypes);
  });
}

// The cascade keeps no extension, policy row or name of a file type that is gone, so that
// nothing of it is listed or applied again.
HRESULT CManager::RemoveFileTypes(LONG idFileTypes) {
  return RunFaceMethod(
      {kRemoveFileType, kRemoveFileType, kRemoveFileType}, OnFailure::kRollBack,
      [&] {
        // One transaction covers the whole cascade, so a failure part way leaves the file type and
        // its extensions as they were.
        session_.BeginTrans();
        DeleteFileTypeWithExtensions(session_, idFileTypes);
        session_.CommitTrans();
        return S_OK;
      },
      IntToDecimalStr(idFileTypes));
}

HRESULT CManager::FileTypeGetId(LONG* out) {
  if (!LoggedIn()) return kNotLoggedIn;
  if (out == nullptr) return E_POINTER;
  *out = fileType_.newFileType ? 0 : fileType_.fileTypeId;
  return S_OK;
}

HRESULT CManager::FileTypeGetName(BSTR* out) {
  if (!LoggedIn()) return kNotLoggedIn;
  return CopyText(fileType_.name, out);
}

HRESULT CManager::get_ContentType(INT* pVal) {
  if (!LoggedIn()) return kNotLoggedIn;
  if (pVal == nullptr) return E_POINTER;
  *pVal = fileType_.contentType;
  return S_OK;
}

// A new file type is stored with content type 0; a stored one has its name replaced in the
// object's language. The face takes the name only once it is stored.
HRESULT CManager::FileTypePutName(BSTR name) {
  return RunFaceMethod({nullptr, kFileTypeNameCrypto, u""}, OnFailure::kRollBack, [&]() -> HRESULT {
    const CString text = BstrText(name);
    // The id stays in a local until the commit, so that a failure leaves fileType_ still new and
    // another call inserts it again.
    int32_t id = fileType_.fileTypeId;
    bool written = false;
    session_.BeginTrans();
    if (fileType_.newFileType) {
      const int32_t nameId = AddString(text, session_, cipher_);
      OLEDBCryptoRecordTable<CFileTypesAccessor> row(&session_, &cipher_);
      // Columns with this status are left out of the write. Field1 is not set afterwards, so the
      // database assigns the id that ReadLastIdentity fetches.
      row.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
      SetIntColumn(row.Field2, nameId);
      SetEncryptedIntField3(row, 0);
      InsertFileType(row);
      // Has to follow the insert directly: AddString has just stored a string in the same session,
      // and another insert in between could change what counts as the last identity.
      id = ReadLastIdentity(session_);
      written = true;
    } else {
      OLEDBCryptoRecordSet<CFileTypesAccessor> row(&session_, false, &cipher_);
      if (row.Requery(id)) {
        // The file type's own row is not written here; only the string it refers to changes, in
        // the language of settings_.locality.
        PutStringTranslation(row.Field2.value, settings_.locality, text, session_, cipher_);
        written = true;
      } else if (FAILED(row.StepError())) {
        // Only a failed read throws. No row and no error means the file type is gone: the call
        // then writes nothing, leaves the held name alone and returns S_OK.
        throw QEB::OLEDB::ExceptionDB(row.StepError());
      }
    }
    session_.CommitTrans();
    // The face holds at most kMaxStringChars of the text, while the helpers above are given all of
    // it.
    if (written) fileType_.name = text.LeftOnCharBoundary(kMaxStringChars);
    if (fileType_.newFileType) {
      fileType_.fileTypeId = id;
      fileType_.contentType = 0;
      fileType_.newFileType = false;
    }
    return S_OK;
  });
}

HRESULT CManager::FileTypeEnumerateExtension(IEnumExtension** out) {
  return RunFaceMethod({nullptr, nullptr, u""}, OnFailure::kNothing, [&] {
    // For a file type not stored yet the id is 0, under which FileTypeAddExtension files nothing.
    return EnumerateItems(
        extension_.cursor, [this] { return ExtensionsSet(CExtensionAccessor::kStoredQuery, fileType_.fileTypeId); },
        static_cast<IEnumExtension*>(this), out);
  });
}

// Extensions are added only to a stored file type, so that none is filed under id 0. The
// new extension becomes the current one.
HRESULT CManager::FileTypeAddExtension(BSTR name, BSTR description, IExtension** out) {
  return RunFaceMethod({nullptr, nullptr, u""}, OnFailure::kRollBack, [&]() -> HRESULT {
    if (fileType_.newFileType || fileType_.fileTypeId < 1) return E_FAIL;
    session_.BeginTrans();
    const int32_t descriptionId = AddString(BstrText(description), session_, cipher_);
    OLEDBCryptoRecordTable<CExtensionAccessor> row(&session_, &cipher_);
    row.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
    SetIntColumn(row.Field2, fileType_.fileTypeId);
    SetExtensionText(row, BstrText(name));
    SetIntColumn(row.Field4, descriptionId);
    InsertExtension(row);
    const int32_t id = ReadLastIdentity(session_);
    session_.CommitTrans();
    extension_.cursor.Close();
    try {
      // The row is read back instead of copying the arguments, so the current extension holds what
      // the database returns. The commit has already happened: an error from here on is reported,
      // yet the extension stays stored.
      extension_.cursor.Open(ExtensionsSet(kOneExtension, id));
      if (extension_.cursor.firstRowMark()) LoadCurrentExtension();
    } catch (...) {
      extension_.cursor.Close();
      throw;
    }
    return HandOut<IExtension>(this, out);
  });
}

// The extension goes whatever file type it belongs to, with its policies' links and its
// description.
HRESULT CManager::RemoveExtensionFromFileTypes(LONG idExtension) {
  return RunFaceMethod(
      {kRemoveExtension, kRemoveExtension, kRemoveExtension}, OnFailure::kRollBack,
      [&] {
        session_.BeginTrans();
        DeleteExtensionWithLinks(session_, idExtension);
        session_.CommitTrans();
        return S_OK;
      },
      IntToDecimalStr(idExtension));
}

HRESULT CManager::PolicyEnumerateExtension(IEnumExtension** out) {
  return RunFaceMethod({}, OnFailure::kNothing, [&] {
    // Shares extension_.cursor with FileTypeEnumerateExtension, so a listing by policy and one by
    // file type cannot run side by side on one object.
    return EnumerateItems(
        extension_.cursor, [this] { return ExtensionsSet(kExtensionsOfPolicy, policy_.row.policyId); },
        static_cast<IEnumExtension*>(this), out);
  });
}

HRESULT CManager::ExtensionsNext(IExtension** out) {
  return RunFaceMethod({nullptr, kNextExtensionCrypto, u""}, OnFailure::kNothing, [&] {
    return NextItem(extension_.cursor, static_cast<IExtension*>(this), out,
                    [this](auto&) { LoadCurrentExtension(); });
  });
}

// A closed cursor opens on every extension, not those of the current file type.
HRESULT CManager::ExtensionsReset() {
  return RunFaceMethod({nullptr, nullptr, u""}, OnFailure::kNothing,
                       [&] { return ResetItems(extension_.cursor, [this] { return ExtensionsSet(nullptr, 0); }); });
}

HRESULT CManager::ExtensionsSkip(ULONG celt) {
  return RunFaceMethod({}, OnFailure::kNothing, [&] { return SkipItems(extension_.cursor, celt); });
}

HRESULT CManager::ExtensionGetId(LONG* out) {
  if (!LoggedIn()) return kNotLoggedIn;
  if (out == nullptr) return E_POINTER;
  *out = extension_.extensionId;
  return S_OK;
}

// Answers for the current extension, whose file type need not be the current one: a listing by
// policy or of every extension can mix file types, and loading an extension does not touch
// fileType_.
HRESULT CManager::get_IDFileType(LONG* pVal) {
  if (!LoggedIn()) return kNotLoggedIn;
  if (pVal == nullptr) return E_POINTER;
  *pVal = extension_.fileTypeId;
  return S_OK;
}

HRESULT CManager::ExtensionGetName(BSTR* out) {
  if (!LoggedIn()) return kNotLoggedIn;
  return CopyText(extension_.name, out);
}

HRESULT CManager::ExtensionGetDescription(BSTR* out) {
  if (!LoggedIn()) return kNotLoggedIn;
  return CopyText(extension_.description, out);
}

HRESULT CManager::ExtensionPutName(BSTR name) {
  return RunFaceMethod({nullptr, kExtensionNameCrypto, u""}, OnFailure::kRollBack, [&]() -> HRESULT {
    if (extension_.extensionId < 1) return E_FAIL;
    const CString text = BstrText(name);
    session_.BeginTrans();
    OLEDBCryptoRecordTable<CExtensionAccessor> row(&session_, &cipher_);
    row.sql = kOneExtension;
    const bool found = row.Requery(extension_.extensionId);
    if (found) {
      // Requery has filled the columns; ignoring them all before the name is set keeps Update from
      // writing the file type and description ids back.
      row.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
      SetExtensionText(row, text);
      row.Update();
    } else if (FAILED(row.StepError())) {
      throw QEB::OLEDB::ExceptionDB(row.StepError());
    }
    session_.CommitTrans();
    // The held name follows only after the commit, and only if the row was found. It goes through
    // StoredExtensionText, not through the plain cut that a file type's name gets.
    if (found) extension_.name = StoredExtensionText(text);
    return S_OK;
  });
}

// The description's text is replaced in the object's language, as a file type's name is; an
// extension without a description gets a new string.
HRESULT CManager::put_Description(BSTR newVal) {
  return RunFaceMethod({nullptr, kExtensionDescriptionCrypto, u""}, OnFailure::kRollBack, [&]() -> HRESULT {
    if (extension_.extensionId < 1) return E_FAIL;
    const CString text = BstrText(newVal);
    session_.BeginTrans();
    OLEDBCryptoRecordTable<CExtensionAccessor> row(&session_, &cipher_);
    row.sql = kOneExtension;
    const bool found = row.Requery(extension_.extensionId);
    // A Field4 above 0 refers to an existing string, so only that string's text changes and the
    // extension's row is not written.
    if (found && row.Field4.value > 0) {
      PutStringTranslation(row.Field4.value, settings_.locality, text, session_, cipher_);
    } else if (found) {
      // The new string and the row's reference to it share one transaction, so a failed Update
      // does not leave behind a string that nothing refers to.
      const int32_t descriptionId = AddString(text, session_, cipher_);
      row.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
      SetIntColumn(row.Field4, descriptionId);
      row.Update();
    } else if (FAILED(row.StepError())) {
      throw QEB::OLEDB::ExceptionDB(row.StepError());
    }
    session_.CommitTrans();
    if (found) extension_.description = text.LeftOnCharBoundary(kMaxStringChars);
    return S_OK;
  });
}
