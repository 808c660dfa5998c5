// The web service of the local category service: HTTP/1.1 on one connection, SOAP POSTs
// to "/main.svc" (also in the absolute form a proxy is sent), CheckServer,
// GetUrlCategories and GetUpdates.
#pragma once

#include <string>

#include "tools/category-service/category_table.h"
#include "tools/category-service/update_offer.h"

// Serves requests on the blocking socket `fd` until the peer closes or asks to.
void ServeHttpConnection(int fd, const CategoryTable& table, const UpdateOffer& update);

// The status and SOAP text answering one request body.
struct SoapAnswer {
  int status;
  std::string body;
};
// GetUpdates answers result 0 with one UpdateInfo when an update is offered, else none.
SoapAnswer AnswerSoapRequest(const std::string& body, const CategoryTable& table, const UpdateOffer& update);
