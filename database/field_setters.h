// The typed setters of a 45-wide encrypted int column FieldN: the column := the cipher text
// of the 4-byte value, status OK, length the cipher text's. One template serves every record
// whose FieldN is such a column (an action's allow flag, a port number, a file type's content
// type, the restriction flags of a policy, ...). Each returns the record, so that calls chain.
#pragma once

#include <cstdint>
#include <type_traits>

#include "support/columns.h"

namespace field_setters_detail {
template <class R, class C>
R& SetInt(R& record, C& column, int32_t value) {
  static_assert(std::is_same_v<C, QEB::OLEDB::StrColumn<45>>, "a 45-wide encrypted int column");
  record.SetEncryptedInt(value, column);
  return record;
}
}  // namespace field_setters_detail

template <class R>
R& SetEncryptedIntField2(R& record, int32_t value) {
  return field_setters_detail::SetInt(record, record.Field2, value);
}
template <class R>
R& SetEncryptedIntField3(R& record, int32_t value) {
  return field_setters_detail::SetInt(record, record.Field3, value);
}
template <class R>
R& SetEncryptedIntField4(R& record, int32_t value) {
  return field_setters_detail::SetInt(record, record.Field4, value);
}
template <class R>
R& SetEncryptedIntField5(R& record, int32_t value) {
  return field_setters_detail::SetInt(record, record.Field5, value);
}
template <class R>
R& SetEncryptedIntField6(R& record, int32_t value) {
  return field_setters_detail::SetInt(record, record.Field6, value);
}
template <class R>
R& SetEncryptedIntField7(R& record, int32_t value) {
  return field_setters_detail::SetInt(record, record.Field7, value);
}
template <class R>
R& SetEncryptedIntField8(R& record, int32_t value) {
  return field_setters_detail::SetInt(record, record.Field8, value);
}
