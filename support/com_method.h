// The edge of a COM method: the body runs, and an exception of the module becomes the
// method's HRESULT with one error entry ("prefix" followed by the exception's text, every
// "?" of the whole message replaced by a value, in one pass). Nothing escapes.
//
//   return RunComMethod(writer, u"Ошибка при проверке ссылки <?>: ", url, user, [&] { ...; return S_OK; });
#pragma once

#include <exception>
#include <new>

#include "platform/com_error.h"
#include "support/event_log_writer.h"
#include "support/exceptions.h"

// Reports prefix + text as an error entry of `user`.
void ReportMethodError(CEventLogWriter& writer, const CString& prefix, const CString& text, const CString& value,
                       const CSid& user);

template <typename Body>
HRESULT RunComMethod(CEventLogWriter& writer, const CString& prefix, const CString& value, const CSid& user,
                     Body&& body) {
  try {
    return body();
  } catch (const QEB::OLEDB::ExceptionDB& e) {
    ReportMethodError(writer, prefix, e.text, value, user);
    return e.hr;
  } catch (const QEB::ExceptionCrypto& e) {
    ReportMethodError(writer, prefix, e.message, value, user);
    return E_FAIL;
  } catch (const _com_error& e) {
    CString text;
    ComErrorToText(text, e);
    ReportMethodError(writer, prefix, text, value, user);
    return e.Error();
  } catch (const QEB::Exception& e) {
    ReportMethodError(writer, prefix, e.message, value, user);
    return E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}
