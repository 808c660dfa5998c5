// The IDispatch table of IAuthorize: its one method, with the DISPID of the first slot.
#include "module/manager_interfaces.h"

namespace {

constexpr DispatchParam kAuthorizeParams[] = {{VT_BSTR}, {VT_BSTR}, {VT_I4, ParamKind::RetVal}};

const DispatchMember kAuthorizeMembers[] = {
    {u"Authorize", 0x60020000, DISPATCH_METHOD, kAuthorizeParams,
     [](void* face, DispatchCall& call) {
       return static_cast<IAuthorize*>(face)->Authorize(call.Bstr(0), call.Bstr(1), call.OutI4(2));
     }},
};

}  // namespace

const DispatchTable kAuthorizeDispatch{kAuthorizeMembers};
