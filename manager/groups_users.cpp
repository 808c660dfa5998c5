// The group and user kinds of the Manager: groups with their policy, the users (Windows
// accounts by SID) in them, and their enumerators.
#include <memory>

#include "database/groups_users.h"
#include "database/policy_rows.h"
#include "database/sql_values.h"
#include "database/write_checks.h"
#include "manager/face_method.h"
#include "support/sql_helpers.h"

namespace {

// The faces whose text has a № pass the id of the row to RunFaceMethod as its last argument.
// GetGroup uses both of the first two texts, which differ only in the colon.
constexpr const char16_t* kGetGroup = u"Ошибка получения интерфейса группы №? ";
constexpr const char16_t* kGetGroupCom = u"Ошибка получения интерфейса группы №?: ";
constexpr const char16_t* kGetUserGroup =
    u"Ошибка получения интерфейса группы, к которой относиться пользователь №?: ";
constexpr const char16_t* kCreateGroup = u"Ошибка создания группы: ";
constexpr const char16_t* kRemoveGroup = u"Ошибка удаления группы №?: ";
constexpr const char16_t* kEnumerateGroups = u"Ошибка инициализации перечисления групп: ";

// The longest SID and account name a user row keeps.
constexpr int kMaxUserSidChars = 99;
constexpr int kMaxUserNameChars = 255;

}  // namespace

// Copies the row the cursor stands on into group_, with the name decrypted. The cursor must be on
// a row: OpenGroup checks that first, and GroupNext hands this to NextItem as the step to run for
// a row.
void CManager::LoadCurrentGroup() {
  auto& row = group_.cursor.row();
  group_.groupId = row.Field1.value;
  group_.policyId = row.Field2.value;
  group_.name = cipher_.DecryptStr(row.Field3.value);
  // A loaded group is stored: put_Name renames it.
  group_.newGroup = false;
}

// The user's counterpart of LoadCurrentGroup. The SID and the name are decrypted, the two ids are
// plain numbers. GetUserGroup goes on to use the group id after the cursor is closed, so the
// values must be copied out of the row here.
void CManager::LoadCurrentUser() {
  auto& row = user_.cursor.row();
  user_.userId = row.Field1.value;
  user_.sid = cipher_.DecryptStr(row.Field2.value);
  user_.groupId = row.Field3.value;
  user_.name = cipher_.DecryptStr(row.Field4.value);
}

// No query is named, so the accessor's default one lists the groups. EnumerateGroups and
// GroupReset both build their set here and so walk the same list.
std::unique_ptr<ListCursor<CGroupAccessor>> CManager::AllGroupsSet() {
  return std::make_unique<ListCursor<CGroupAccessor>>(&session_);
}

// The query decides which users come: GetUserGroup passes the stored query with a user id, while
// EnumerateUsers passes a finished text for one group and leaves the parameter out.
std::unique_ptr<ListCursor<CUserAccessor>> CManager::UsersSet(const CString& list, int32_t param) {
  return std::make_unique<ListCursor<CUserAccessor>>(&session_, list, param);
}

// Only the policy id: the faces that work by it (the work times, above all) then work on the
// group's policy, while the policy cursor, its row and a policy being made stay the policy
// calls' own.
void CManager::UseGroupPolicyId() { policy_.row.policyId = group_.policyId; }

// The common end of GetGroup and GetUserGroup: makes one group the current one and hands out the
// face for it. It lets exceptions through to the caller. An id without a row is E_FAIL with a null
// face, and the cursor is closed again.
HRESULT CManager::OpenGroup(LONG idGroup, IGroup** ppGroup) {
  CloseGroupCursor();
  group_.cursor.Open(std::make_unique<ListCursor<CGroupAccessor>>(&session_, CGroupAccessor::kStoredQuery, idGroup));
  if (!group_.cursor.firstRowMark()) {
    CloseGroupCursor();
    if (ppGroup != nullptr) *ppGroup = nullptr;
    return E_FAIL;
  }
  LoadCurrentGroup();
  // The first row has just been loaded, so the mark that it is still waiting is taken away.
  group_.cursor.SetFirstRowMark(false);
  // After LoadCurrentGroup, because it copies the policy id that the load has just put into
  // group_.
  UseGroupPolicyId();
  return HandOut<IGroup>(this, ppGroup);
}

HRESULT CManager::GetGroup(LONG idGroup, IGroup** ppGroup) {
  return RunFaceMethod(
      {kGetGroup, kGetGroup, kGetGroupCom}, OnFailure::kNothing,
      [&]() -> HRESULT {
        // A failure halfway must not leave a half-opened cursor behind. It is closed here, and the
        // exception goes on to RunFaceMethod, which turns it into the answer.
        try {
          return OpenGroup(idGroup, ppGroup);
        } catch (...) {
          CloseGroupCursor();
          throw;
        }
      },
      IntToDecimalStr(idGroup));
}

// Works in two steps: it reads the user's row for the group id, then opens that group as GetGroup
// does. Both the current user and the current group change on success.
HRESULT CManager::GetUserGroup(LONG idUser, IGroup** ppGroup) {
  return RunFaceMethod(
      {kGetUserGroup, kGetUserGroup, kGetUserGroup}, OnFailure::kNothing,
      [&]() -> HRESULT {
        try {
          CloseUserCursor();
          user_.cursor.Open(UsersSet(CUserAccessor::kStoredQuery, idUser));
          // An unknown user is no failure: the answer is S_OK with a null group. A user whose
          // group row is missing gets E_FAIL from OpenGroup instead.
          if (!user_.cursor.firstRowMark()) {
            CloseUserCursor();
            if (ppGroup == nullptr) return E_POINTER;
            *ppGroup = nullptr;
            return S_OK;
          }
          // Loaded before the close, since the load reads the cursor's row. The close must leave
          // user_.groupId alone, because the group is opened by it below.
          LoadCurrentUser();
          CloseUserCursor();
        } catch (...) {
          CloseUserCursor();
          throw;
        }
        return OpenGroup(user_.groupId, ppGroup);
      },
      IntToDecimalStr(idUser));
}

// Changes only the object; no row is written until GroupPutName. The group id is not set here, so
// GroupGetId goes by the newGroup mark and answers 0 until the group is stored.
HRESULT CManager::CreateGroup(IGroup** ppGroup) {
  return RunFaceMethod({nullptr, nullptr, kCreateGroup}, OnFailure::kNothing, [&] {
    CloseGroupCursor();
    group_.newGroup = true;
    return HandOut<IGroup>(this, ppGroup);
  });
}

HRESULT CManager::RemoveGroup(LONG idGroup) {
  return RunFaceMethod(
      {kRemoveGroup, kRemoveGroup, kRemoveGroup}, OnFailure::kRollBack,
      [&]() -> HRESULT {
        // Both deletions belong to one transaction. If the second one fails, the rollback brings
        // the users back, and the group is not left without them.
        session_.BeginTrans();
        OLEDBCryptoRecordTable<CGroupAccessor> rows(&session_, &cipher_);
        // Field3 of a user row is its group's id, so this removes all the users of the group; the
        // group's own row goes next.
        RunWithId(rows, u"DELETE FROM USysTable10 WHERE Field3 = ?GROUPID", u"?GROUPID", idGroup);
        RunWithId(rows, u"DELETE FROM USysTable3 WHERE Field1 = ?GROUPID", u"?GROUPID", idGroup);
        session_.CommitTrans();
        return S_OK;
      },
      IntToDecimalStr(idGroup));
}

HRESULT CManager::EnumerateGroups(IEnumGroups** ppEnumGroups) {
  return RunFaceMethod({kEnumerateGroups, kEnumerateGroups, kEnumerateGroups}, OnFailure::kNothing, [&] {
    return EnumerateItems(group_.cursor, [this] { return AllGroupsSet(); }, static_cast<IEnumGroups*>(this),
                          ppEnumGroups);
  });
}

HRESULT CManager::GroupNext(IGroup** out) {
  return RunFaceMethod({nullptr, u"Криптографическая ошибка при получении интерфейса группы: ", u""},
                       OnFailure::kNothing, [&] {
                         // Each group that is handed out becomes the current one together with its
                         // policy id. Without the second call, the faces that work by that id
                         // would stay on the policy of the group before.
                         return NextItem(group_.cursor, static_cast<IGroup*>(this), out, [this](auto&) {
                           LoadCurrentGroup();
                           UseGroupPolicyId();
                         });
                       });
}

HRESULT CManager::GroupReset() {
  return RunFaceMethod({nullptr, nullptr, u""}, OnFailure::kNothing,
                       [&] { return ResetItems(group_.cursor, [this] { return AllGroupsSet(); }); });
}

HRESULT CManager::GroupSkip(ULONG celt) {
  // Only the cursor is passed, so skipping leaves the id, name and policy of the current group as
  // they were until the next GroupNext.
  return RunFaceMethod({nullptr, nullptr, u""}, OnFailure::kNothing, [&] { return SkipItems(group_.cursor, celt); });
}

HRESULT CManager::GroupGetId(LONG* out) {
  if (!LoggedIn()) return kNotLoggedIn;
  if (out == nullptr) return E_POINTER;
  *out = group_.newGroup ? 0 : group_.groupId;
  return S_OK;
}

// The value is ignored. A group's id comes from its row, either when it is loaded or when
// GroupPutName has inserted it.
HRESULT CManager::put_ID(LONG) { return LoggedIn() ? S_OK : kNotLoggedIn; }

HRESULT CManager::GroupGetName(BSTR* out) {
  if (!LoggedIn()) return kNotLoggedIn;
  return CopyText(group_.name, out);
}

// The face takes the name only once it is stored; a new group gets its id then too.
HRESULT CManager::GroupPutName(BSTR newVal) {
  return RunFaceMethod({nullptr, u"Криптографическая ошибка при записи названия группы: ", u""}, OnFailure::kRollBack,
                       [&]() -> HRESULT {
                         const CString name = BstrText(newVal);
                         // Worked on as a local copy: group_ changes only after the commit, so a
                         // failure leaves the old id, the old name and the newGroup mark in place.
                         int32_t id = group_.groupId;
                         session_.BeginTrans();
                         OLEDBCryptoRecordTable<CGroupAccessor> row(&session_, &cipher_);
                         // All columns start as ignored, and the setters below mark the ones they
                         // fill. A rename therefore leaves the policy column of the row alone.
                         row.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
                         SetGroupName(row, name);
                         if (group_.newGroup) {
                           // A new group needs a policy from the start and gets the default one;
                           // SetPolicy can change it once the group is stored.
                           SetIntColumn(row.Field2, ReadDefaultPolicyId());
                           CString sql;
                           sql.Format(u"INSERT INTO USysTable3 (Field2,Field3) VALUES(%d,'%s')", row.Field2.value,
                                      row.Field3.value);
                           row.Open(sql.GetString(), false);
                           // The insert itself gives back no id, so the highest one in the table
                           // is taken, and it is read before the transaction ends.
                           QEB::OLEDB::OLEDBRecordSet<CLastIdentityAccessor> newest(
                               &session_, u"SELECT MAX(Field1) FROM USysTable3");
                           // Without an id the object could not find its group again, so this
                           // throws. The insert is then rolled back, and the group is still a new
                           // one.
                           if (!newest.MoveFirst()) ThrowWriteRefused(E_FAIL, u"the new group row has no id");
                           id = newest.id.value;
                         } else {
                           // This way out returns and does not throw, so the transaction has to be
                           // ended by hand. Nothing has been written in it yet.
                           if (FAILED(RequireStoredGroup())) {
                             session_.CommitTrans();
                             return E_FAIL;
                           }
                           UpdateGroupRow(row, id);
                         }
                         session_.CommitTrans();
                         // The object keeps at most kMaxGroupNameChars characters, cut on a
                         // character boundary.
                         group_.name = name.LeftOnCharBoundary(kMaxGroupNameChars);
                         group_.groupId = id;
                         // From now on the next call takes the update branch. If the mark stayed,
                         // a second put_Name would insert a second group.
                         group_.newGroup = false;
                         return S_OK;
                       });
}

HRESULT CManager::SetPolicy(GUID idPolicy) {
  return RunFaceMethod({nullptr, u"Криптографическая ошибка при выборе политики: ", u""}, OnFailure::kNothing,
                       [&]() -> HRESULT {
                         // The policy goes into an existing row, so a group made by CreateGroup
                         // has to be named, and thereby stored, first.
                         if (FAILED(RequireStoredGroup())) return E_FAIL;
                         const int32_t policyId = GetPolicyIdByGuid(idPolicy, session_, cipher_);
                         // Ids start at 1, so anything lower means that no policy was found for
                         // the GUID. The group keeps the policy it has, and the answer is still
                         // S_OK.
                         if (policyId < 1) return S_OK;
                         OLEDBCryptoRecordTable<CGroupAccessor> row(&session_, &cipher_);
                         row.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
                         SetIntColumn(row.Field2, policyId);
                         UpdateGroupRow(row, group_.groupId);
                         // Set after the row is written, so that get_Policy, which goes by this
                         // copy, does not name a policy that was never stored.
                         group_.policyId = policyId;
                         return S_OK;
                       });
}

HRESULT CManager::get_Policy(IPolicy** ppPolicy) {
  return RunFaceMethod(
      {nullptr, u"Криптографическая ошибка при получении параметров политики для группы: ", u""}, OnFailure::kNothing,
      [&]() -> HRESULT {
        return HandOutPolicy(
            [&] {
              // Asks by the id held in group_, the one last loaded or set, and does not read the
              // group's row again.
              return std::make_unique<ListCursor<CPolicyAccessor>>(&session_, CPolicyAccessor::kStoredQuery,
                                                                   group_.policyId);
            },
            ppPolicy);
      });
}

HRESULT CManager::AddUser(BSTR usid, BSTR Name, LONG* idUser) {
  return RunFaceMethod({nullptr, u"Криптографическая ошибка при добавлении пользователя: ", u""}, OnFailure::kRollBack,
                       [&]() -> HRESULT {
                         if (FAILED(RequireStoredGroup())) return E_FAIL;
                         // Looked up as it is stored, so that a cut SID is found again.
                         const CString sid = BstrText(usid).LeftOnCharBoundary(kMaxUserSidChars);
                         const CString name = BstrText(Name).LeftOnCharBoundary(kMaxUserNameChars);
                         CloseUserCursor();
                         // Begun before the lookup, so that the check for the SID and the insert
                         // belong to the same transaction.
                         session_.BeginTrans();
                         CString sql;
                         SelectUserBySid(sql, sid, cipher_);
                         {
                           // The block ends the life of this set before the insert uses the same
                           // session. The search is given the SID and no group.
                           OLEDBCryptoRecordSet<CUserAccessor> existing(&session_, sql.GetString(), &cipher_);
                           // The SID already has a row, so nothing is added. Only a read has
                           // happened, and the commit just ends the transaction before the early
                           // return.
                           if (existing.MoveFirst()) {
                             session_.CommitTrans();
                             return E_FAIL;
                           }
                           // MoveFirst is also false when the read fails. Without this check a
                           // failed lookup would count as an unknown SID, and the user could be
                           // inserted a second time.
                           if (FAILED(existing.StepError())) throw QEB::OLEDB::ExceptionDB(existing.StepError());
                         }
                         OLEDBCryptoRecordTable<CUserAccessor> row(&session_, &cipher_);
                         row.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
                         SetUserSid(row, sid);
                         SetUserName(row, name);
                         // The user joins the current group, which is why RequireStoredGroup comes
                         // first: a group without a row has no id to write here.
                         SetIntColumn(row.Field3, group_.groupId);
                         InsertUser(row);
                         LONG id = 0;
                         {
                           QEB::OLEDB::OLEDBRecordSet<CLastIdentityAccessor> newest(
                               &session_, u"SELECT MAX(Field1) FROM USysTable10");
                           if (newest.MoveFirst()) id = newest.id.value;
                         }
                         session_.CommitTrans();
                         if (idUser == nullptr) return E_POINTER;
                         *idUser = id;
                         return S_OK;
                       });
}

HRESULT CManager::RemoveUser(LONG ID) {
  return RunFaceMethod({nullptr, u"Криптографическая ошибка при удалении пользователя: ", u""}, OnFailure::kNothing,
                       [&]() -> HRESULT {
                         // The cursor may stand on the row about to be deleted, so it is closed
                         // first.
                         CloseUserCursor();
                         OLEDBCryptoRecordTable<CUserAccessor> rows(&session_, &cipher_);
                         // A single statement, so it needs no transaction of its own, unlike
                         // RemoveGroup with its two.
                         RunWithId(rows, u"DELETE FROM USysTable10 WHERE Field1 = ?USERID", u"?USERID", ID);
                         return S_OK;
                       });
}

HRESULT CManager::EnumerateUsers(IEnumUsers** ppEnumUsers) {
  return RunFaceMethod({nullptr, u"Криптографическая ошибка при перечислении пользователей: ", u""},
                       OnFailure::kNothing, [&]() -> HRESULT {
                         CloseUserCursor();
                         if (FAILED(RequireStoredGroup())) return E_FAIL;
                         CString sql;
                         // Lists the users of the current group only. The group must be stored,
                         // since the query goes by its id.
                         SelectUsersOfGroup(sql, group_.groupId);
                         return EnumerateItems(
                             user_.cursor, [&] { return UsersSet(sql); }, static_cast<IEnumUsers*>(this), ppEnumUsers);
                       });
}

HRESULT CManager::UserNext(IUser** out) {
  // A cipher failure answers E_FAIL without an entry.
  return RunFaceMethod({nullptr, nullptr, u""}, OnFailure::kNothing, [&] {
    // Only user_ is loaded. The current group and its policy id stay as they are while the users
    // are walked, unlike in GroupNext.
    return NextItem(user_.cursor, static_cast<IUser*>(this), out, [this](auto&) { LoadCurrentUser(); });
  });
}

HRESULT CManager::UserReset() {
  return RunFaceMethod({nullptr, nullptr, u""}, OnFailure::kNothing, [&] {
    return ResetItems(user_.cursor, [this] { return UsersSet(CUserAccessor::kDefaultText); });
  });
}

HRESULT CManager::UserSkip(ULONG celt) {
  // As with the groups, the current user stays the last one loaded; the skipped rows are not
  // copied into user_.
  return RunFaceMethod({nullptr, nullptr, u""}, OnFailure::kNothing, [&] { return SkipItems(user_.cursor, celt); });
}

HRESULT CManager::UserGetId(LONG* out) {
  if (!LoggedIn()) return kNotLoggedIn;
  if (out == nullptr) return E_POINTER;
  *out = user_.userId;
  return S_OK;
}

HRESULT CManager::get_SID(BSTR* pVal) {
  if (!LoggedIn()) return kNotLoggedIn;
  // Answered from the text that LoadCurrentUser decrypted, so no row is read and the cursor may
  // already be closed.
  return CopyText(user_.sid, pVal);
}

HRESULT CManager::UserGetName(BSTR* out) {
  if (!LoggedIn()) return kNotLoggedIn;
  return CopyText(user_.name, out);
}
