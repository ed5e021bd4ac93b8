/*
 * Keeps the class objects this process publishes, in registration order, each as an export
 * reference to the registering apartment and, for objects answering IID_IAgileObject, also as a
 * direct pointer. Registration exports the object and appends an entry under a fresh cookie. A
 * lookup takes the first matching entry that is not suspended, not spent and whose apartment has
 * not ended. Revocation and apartment end take entries out, and the references they held are
 * released after the table's lock is left. The same table also holds the per-object external lock
 * counts and the server process count.
 */
#include "platform/comrt/ClassTable.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/comrt/Proxy.h"

namespace ss::com {
namespace {

struct TClassEntry {
  DWORD Cookie;
  CLSID Clsid;
  DWORD Context;
  DWORD Flags;
  // Starts from REGCLS_SUSPENDED and is afterwards set for all entries at once by SetSuspended.
  bool Suspended;
  // Set once a single-use entry has been handed out. From then on the entry is skipped, but it
  // stays in the table until revoked.
  bool Used;
  std::shared_ptr<TExportRef> Object;
  TComPtr<IUnknown> Agile;  // the object itself when it may be called on any thread
};

// Process-wide: the class objects published by this process.
class TClassTable {
 public:
  static TClassTable& Instance() {
    static TClassTable table;
    return table;
  }

  DWORD Add(const CLSID& clsid, DWORD context, DWORD flags, std::shared_ptr<TExportRef> object,
            TComPtr<IUnknown> agile) {
    std::lock_guard lock(FLock);
    DWORD cookie;
    // Zero and 0xFFFFFFFF are never handed out. When the counter reaches 0xFFFFFFFF, that value
    // and the following 0 are both skipped, so the next cookie is 1.
    do {
      cookie = FNextCookie++;
    } while (cookie == 0 || cookie == 0xFFFFFFFF);
    FEntries.push_back(TClassEntry{cookie, clsid, context, flags, (flags & REGCLS_SUSPENDED) != 0, false,
                                   std::move(object), std::move(agile)});
    return cookie;
  }

  HRESULT Remove(DWORD cookie, std::shared_ptr<TExportRef>& removed) {
    std::lock_guard lock(FLock);
    for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
      if (it->Cookie != cookie) continue;
      const auto& owner = it->Object->Owner();
      // An entry of a live apartment may be revoked only on that apartment's thread; an ended
      // apartment's entry may be revoked from any thread.
      if (!owner->IsEnded() && !owner->IsOwnerThread()) return RPC_E_WRONG_THREAD;
      // The reference leaves through `removed`, so it is released by the caller after this
      // function's lock is gone.
      removed = std::move(it->Object);
      FEntries.erase(it);
      return S_OK;
    }
    return CO_E_OBJNOTREG;
  }

  void SetSuspended(bool suspended) {
    std::lock_guard lock(FLock);
    for (auto& entry : FEntries) entry.Suspended = suspended;
  }

  std::shared_ptr<TExportRef> Find(const CLSID& clsid, DWORD context, TComPtr<IUnknown>* agile) {
    std::lock_guard lock(FLock);
    for (auto& entry : FEntries) {
      // Contexts match when any bit is shared, and the first such entry in registration order
      // wins.
      if (entry.Clsid != clsid || (entry.Context & context) == 0 || entry.Suspended) continue;
      if (entry.Used || entry.Object->Owner()->IsEnded()) continue;
      // Neither REGCLS_MULTIPLEUSE nor REGCLS_MULTI_SEPARATE means single use: the first find
      // spends the entry.
      if ((entry.Flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0) entry.Used = true;
      if (agile != nullptr) *agile = entry.Agile;
      return entry.Object;
    }
    return nullptr;
  }

  std::vector<std::shared_ptr<TExportRef>> RemoveAllOf(const TApartment* apartment) {
    std::vector<std::shared_ptr<TExportRef>> removed;
    std::lock_guard lock(FLock);
    for (auto it = FEntries.begin(); it != FEntries.end();) {
      if (it->Object->Owner().get() == apartment) {
        removed.push_back(std::move(it->Object));
        it = FEntries.erase(it);
      } else {
        ++it;
      }
    }
    return removed;
  }

  // External locks: identity -> number of locks held.
  std::mutex LockLock;
  // Keyed by the object's IUnknown identity. Each lock counted here is matched by one reference
  // the table holds.
  std::unordered_map<IUnknown*, ULONG> ExternalLocks;
  std::atomic<ULONG> ServerCount{0};

 private:
  std::mutex FLock;
  std::vector<TClassEntry> FEntries;  // in registration order; guarded by FLock
  DWORD FNextCookie = 1;
};

}  // namespace

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                              DWORD* lpdwRegister) {
  if (lpdwRegister == nullptr) return E_POINTER;
  *lpdwRegister = 0;
  if (pUnk == nullptr) return E_INVALIDARG;
  std::shared_ptr<TExportRef> object;
  // On failure no entry is added, and *lpdwRegister stays 0.
  const HRESULT hr = ExportObject(pUnk, object);
  if (FAILED(hr)) return hr;
  TComPtr<IUnknown> agile;
  void* marker = nullptr;
  // The probe's own reference is given back at once; only whether the interface is answered
  // matters.
  if (SUCCEEDED(pUnk->QueryInterface(IID_IAgileObject, &marker))) {
    static_cast<IUnknown*>(marker)->Release();
    agile = TComPtr<IUnknown>(pUnk);
  }
  *lpdwRegister = TClassTable::Instance().Add(rclsid, dwClsContext, flags, std::move(object), std::move(agile));
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
  std::shared_ptr<TExportRef> removed;
  // The hold is given back after the table's lock is released.
  return TClassTable::Instance().Remove(dwRegister, removed);
}

HRESULT CoResumeClassObjects() {
  TClassTable::Instance().SetSuspended(false);
  return S_OK;
}

HRESULT CoSuspendClassObjects() {
  TClassTable::Instance().SetSuspended(true);
  return S_OK;
}

HRESULT CoLockObjectExternal(IUnknown* pUnk, BOOL fLock, BOOL /*fLastUnlockReleases*/) {
  if (pUnk == nullptr) return E_INVALIDARG;
  IUnknown* identity = nullptr;
  // Asking for IUnknown gives the identity, so locks taken through different interface pointers of
  // one object share one count.
  if (FAILED(pUnk->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) return E_NOINTERFACE;
  TComPtr<IUnknown> held = TComPtr<IUnknown>::Attach(identity);
  TClassTable& table = TClassTable::Instance();
  TComPtr<IUnknown> unlocked;  // released after the table's lock
  std::lock_guard lock(table.LockLock);
  if (fLock) {
    ++table.ExternalLocks[identity];
    (void)held.Detach();  // the lock keeps this reference
    return S_OK;
  }
  auto it = table.ExternalLocks.find(identity);
  // Unlocking an object that holds no lock changes nothing. `held` then releases the reference
  // this call obtained.
  if (it == table.ExternalLocks.end()) return S_OK;
  if (--it->second == 0) table.ExternalLocks.erase(it);
  // Both this reference and `held` are released when the function returns. Example: two locks
  // leave a count of 2; one unlock leaves 1 and gives back one of the two held references.
  unlocked = TComPtr<IUnknown>::Attach(identity);  // the lock's reference
  return S_OK;
}

ULONG CoAddRefServerProcess() { return TClassTable::Instance().ServerCount.fetch_add(1) + 1; }

ULONG CoReleaseServerProcess() {
  auto& count = TClassTable::Instance().ServerCount;
  ULONG current = count.load();
  // The compare-and-swap loop never takes the count below 0. A release at 0 returns 0 and changes
  // nothing.
  do {
    if (current == 0) return 0;
  } while (!count.compare_exchange_weak(current, current - 1));
  // Only the step from 1 to 0 suspends the class objects; a release at 0 does not suspend them
  // again.
  if (current == 1) CoSuspendClassObjects();
  return current - 1;
}

std::shared_ptr<TExportRef> FindClassObject(REFCLSID rclsid, DWORD dwClsContext, TComPtr<IUnknown>* agile) {
  return TClassTable::Instance().Find(rclsid, dwClsContext, agile);
}

void ForgetClassObjectsOf(const TApartment* apartment) {
  auto removed = TClassTable::Instance().RemoveAllOf(apartment);
  // Cleared here so the removed references are released after RemoveAllOf has let go of the
  // table's lock.
  removed.clear();
}

}  // namespace ss::com
