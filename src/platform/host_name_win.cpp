#include "platform/host_name.h"
#include "platform/win32_api.h"

namespace parlix {

std::string hostName() {
  // The DNS host name, as the system shows it to other computers ("mypc").
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  if (size == 0) return "";
  std::wstring name(size, L'\0');
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) return "";
  name.resize(size);
  return win32::fromWide(name);
}

}  // namespace parlix
