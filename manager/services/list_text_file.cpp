// ISettings' list text file: a policy's black and white lists in and out of a text file.
#include "manager/face_method.h"

HRESULT CManager::ImportListsFromTextFile(const GUID&, const std::string&) { return E_NOTIMPL; }
HRESULT CManager::ExportListsToTextFile(const GUID&, const std::string&) { return E_NOTIMPL; }
