// Cost of the field cipher per value: the filter encrypts a host and its parents and a SID
// for every address it checks.
#include <benchmark/benchmark.h>

#include "support/field_cipher.h"

namespace {

void Keyed(CFieldCipher& cipher) {
  const std::u16string pw = u"Secret1";
  cipher.SetKey(reinterpret_cast<const uint8_t*>(pw.data()), static_cast<uint32_t>(pw.size() * 2));
}

void EncryptInt(benchmark::State& state) {
  CFieldCipher cipher;
  Keyed(cipher);
  char out[45];
  int32_t v = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cipher.EncryptInt(&v, out, sizeof out));
    ++v;
  }
}
BENCHMARK(EncryptInt);

void EncryptStrHost(benchmark::State& state) {
  CFieldCipher cipher;
  Keyed(cipher);
  const CString host(u"news.example-site.com");  // 21 characters
  CString out;
  for (auto _ : state) benchmark::DoNotOptimize(cipher.EncryptStr(host, out));
}
BENCHMARK(EncryptStrHost);

void DecryptStrHost(benchmark::State& state) {
  CFieldCipher cipher;
  Keyed(cipher);
  CString text;
  cipher.EncryptStr(CString(u"news.example-site.com"), text);
  const std::string narrow = text.ToUtf8();
  for (auto _ : state) benchmark::DoNotOptimize(cipher.DecryptStr(narrow.c_str()));
}
BENCHMARK(DecryptStrHost);

}  // namespace
