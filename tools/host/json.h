// One-line JSON answers of the host tool.
#pragma once

#include <cstdio>
#include <string>

#include "platform/hresult.h"

std::string JsonString(const std::string& utf8);
std::string HresultText(HRESULT hr);
// Prints {"hr":"0x...","error":"..."} and returns the exit code for a failure (2).
int PrintFailure(HRESULT hr, const std::string& message);
