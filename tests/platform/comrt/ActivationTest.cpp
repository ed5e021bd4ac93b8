// Activation through the registry: class ids and ProgIDs, and an in-process
// server library registered with the regsvr tool and loaded by class id.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <math.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ComTestSupport.h"
#include "platform/comrt/Activation.h"
#include "platform/comrt/InprocServer.h"
#include "platform/comrt/Proxy.h"
#include "platform/comrt/TaskMem.h"
#include "platform/registry/RegistryApi.h"
#include "platform/text/Text.h"
#include "support/TempSysRoot.h"

namespace ss::com {
namespace {

using testing::Call;
using testing::TComScope;

// The class of the test library (TestInprocServer.cpp).
constexpr CLSID kInprocClass{0x8E7C3B52, 0x6A1D, 0x4F0E, {0xB3, 0xC9, 0x5D, 0x2A, 0x7E, 0x1F, 0x4C, 0x60}};
// The ProgID that the test library registers. Look-ups of it ignore letter case, as
// ManyLookUpsOfKnownAndUnknownClasses checks.
const char16_t* const kInprocProgId = u"SocketServer.TestInproc";

class ActivationTest : public ::testing::Test {
 protected:
  // Gives the temporary directory used for missing or moved library paths. Through
  // EditHiveAsAnotherProcess it also edits the classes-root hive the way an outside process would.
  ss::testing::TTempSysRoot FRoot;
  // Keeps COM initialised on the test thread. A thread without such a scope gets
  // CO_E_NOTINITIALIZED, as AnUnregisteredClassIsNotRegistered shows.
  TComScope FCom;

  // Creates the key under HKEY_CLASSES_ROOT, with backslash-separated parts, and sets its default
  // (empty-named) value. Because it returns void, a failed ASSERT leaves only this helper and the
  // test goes on.
  static void SetDefault(const std::string& key, const std::string& text) {
    registry::HKEY handle{};
    ASSERT_EQ(registry::RegCreateKeyEx(registry::HKEY_CLASSES_ROOT, key, registry::KEY_WRITE, &handle),
              registry::ERROR_SUCCESS);
    ASSERT_EQ(registry::RegSetStringValue(handle, "", text), registry::ERROR_SUCCESS);
    registry::RegCloseKey(handle);
  }
  // Runs regsvr with the arguments; its exit code.
  static int RegSvr(const std::string& arguments) {
    // Runs the tool named by SS_REGSVR in a child shell. Its output is discarded so that only the
    // exit status matters.
    const std::string command = std::string(SS_REGSVR) + " " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // std::system returns a wait status. A normal exit 3 gives 3. A child killed by a signal gives
    // -1, which matches none of the expected codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // ReleaseAndGetAddressOf drops any object the pointer already holds before the out parameter is
  // written. This lets one TComPtr be reused across creations, as the registration-change test
  // does.
  static HRESULT Create(const CLSID& clsid, DWORD context, TComPtr<IDispatch>& object) {
    return CoCreateInstance(clsid, nullptr, context, IID_IDispatch,
                            reinterpret_cast<void**>(object.ReleaseAndGetAddressOf()));
  }
};

TEST_F(ActivationTest, ClassIdsAndProgIdsReadFromTheClassesRoot) {
  const CLSID clsid = MakeGuid("0581AE4D-1A5E-499A-8E1A-1581FCFDC407");
  // The ProgID maps to the class through the default value of its Clsid subkey. The class maps
  // back to the ProgID through CLSID\{id}\ProgID.
  SetDefault("Test.Server\\Clsid", GuidToString(clsid));
  SetDefault("CLSID\\" + GuidToString(clsid) + "\\ProgID", "Test.Server");

  CLSID found{};
  EXPECT_EQ(CLSIDFromProgID(u"Test.Server", &found), S_OK);
  EXPECT_EQ(found, clsid);
  // ProgID look-up ignores the case of the letters.
  EXPECT_EQ(CLSIDFromProgID(u"TEST.SERVER", &found), S_OK);
  // CLSIDFromString also accepts a ProgID and braced id text in lower case.
  EXPECT_EQ(CLSIDFromString(u"Test.Server", &found), S_OK);
  EXPECT_EQ(CLSIDFromString(u"{0581ae4d-1a5e-499a-8e1a-1581fcfdc407}", &found), S_OK);
  EXPECT_EQ(found, clsid);

  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(clsid, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"Test.Server");
  // Returned strings are task memory, so each one is freed with CoTaskMemFree.
  CoTaskMemFree(progId);
  // A class id with no key in the classes root has no ProgID to report.
  EXPECT_EQ(ProgIDFromCLSID(MakeGuid("00000000-0000-0000-0000-000000000001"), &progId), REGDB_E_CLASSNOTREG);

  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(clsid, &text), S_OK);
  // The id comes back in upper case with braces, whatever case the key was written in.
  EXPECT_EQ(std::u16string(text), u"{0581AE4D-1A5E-499A-8E1A-1581FCFDC407}");
  CoTaskMemFree(text);
}

TEST_F(ActivationTest, BadClassTextsAreRefused) {
  // This makes "Trick" a working ProgID, so the path-like texts below that start with it test that
  // no text is followed as a registry path.
  SetDefault("Trick\\Clsid", "{0581AE4D-1A5E-499A-8E1A-1581FCFDC407}");
  CLSID found{};
  // The refused texts are: empty, an unknown ProgID, non-hex text in braces, an id one digit
  // short, a key path ending in "..", the path of the class key itself, and a name with a control
  // character.
  for (const char16_t* bad : {u"", u"Unknown.Class", u"{not-a-guid}", u"{0581AE4D-1A5E-499A-8E1A-1581FCFDC40}",
                              u"Trick\\Clsid\\..", u"CLSID\\{0581AE4D-1A5E-499A-8E1A-1581FCFDC407}", u"Bad\x01Name"}) {
    SCOPED_TRACE(text::Utf16ToUtf8(bad));
    EXPECT_EQ(CLSIDFromString(bad, &found), CO_E_CLASSSTRING);
    // On refusal the output is reset to GUID_NULL, even after an earlier call had filled it.
    EXPECT_EQ(found, GUID_NULL);
  }
  EXPECT_EQ(CLSIDFromProgID(u"Trick", &found), S_OK);  // a plain ProgID of that key still works
}

TEST_F(ActivationTest, AnUnregisteredClassIsNotRegistered) {
  TComPtr<IDispatch> object;
  EXPECT_EQ(Create(MakeGuid("11111111-2222-3333-4444-555555555555"), CLSCTX_ALL, object), REGDB_E_CLASSNOTREG);
  // This thread never initialises COM, so creation fails before any registry look-up.
  std::thread bare([] {
    IUnknown* none = nullptr;
    EXPECT_EQ(CoCreateInstance(kInprocClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&none)),
              CO_E_NOTINITIALIZED);
  });
  bare.join();
}

TEST_F(ActivationTest, ALibraryRegisteredWithRegsvrIsLoadedByClassId) {
  // The registration is done by a separate process, so this process sees it only through the
  // registry.
  ASSERT_EQ(RegSvr(SS_TEST_INPROC_SERVER), 0);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(kInprocProgId, &clsid), S_OK);
  EXPECT_EQ(clsid, kInprocClass);

  TComPtr<IDispatch> object;
  // All three contexts are asked. Because in-process is among them, the object comes back without
  // a proxy.
  ASSERT_EQ(Create(clsid, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, object), S_OK);
  EXPECT_EQ(ProxyTarget(object.Get()), nullptr);  // in-process: it lives in our apartment
  // On the test library's object, dispatch id 1 returns a greeting and id 2 returns the id of the
  // thread the method runs on.
  auto hello = Call(object.Get(), 1, {});
  ASSERT_EQ(hello.Hr, S_OK);
  EXPECT_EQ(hello.Value.ToU16String(), u"hello from the library");
  // The returned id equals ours: the in-process object ran its method on the calling thread.
  EXPECT_EQ(static_cast<DWORD>(Call(object.Get(), 2, {}).Value.ToInt()), GetCurrentThreadId());

  // Unregistering removes both the class and the ProgID. A failed ProgID look-up reports
  // CO_E_CLASSSTRING, not REGDB_E_CLASSNOTREG.
  ASSERT_EQ(RegSvr("-u " + std::string(SS_TEST_INPROC_SERVER)), 0);
  TComPtr<IDispatch> again;
  EXPECT_EQ(Create(clsid, CLSCTX_INPROC_SERVER, again), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CLSIDFromProgID(kInprocProgId, &clsid), CO_E_CLASSSTRING);
}

TEST_F(ActivationTest, UnusedLibrariesAreUnloadedAndLoadedAgainWhenNeeded) {
  ASSERT_EQ(RegSvr(SS_TEST_INPROC_SERVER), 0);
  // Checks whether the runtime's list of loaded in-process servers holds the test library's path.
  // The match is on the exact string, as registered by SS_TEST_INPROC_SERVER.
  auto held = [] {
    auto paths = LoadedInprocServers();
    return std::find(paths.begin(), paths.end(), SS_TEST_INPROC_SERVER) != paths.end();
  };
  TComPtr<IDispatch> object;
  ASSERT_EQ(Create(kInprocClass, CLSCTX_INPROC_SERVER, object), S_OK);
  EXPECT_TRUE(held());
  // A live object of the library keeps the library from being freed.
  CoFreeUnusedLibraries();
  EXPECT_TRUE(held());  // an object of it is alive
  object.Reset();
  // With the last reference gone, the next CoFreeUnusedLibraries unloads the library.
  CoFreeUnusedLibraries();
  EXPECT_FALSE(held());
  // Creating the class again reloads the unloaded library, and its object answers as before.
  ASSERT_EQ(Create(kInprocClass, CLSCTX_INPROC_SERVER, object), S_OK);
  EXPECT_TRUE(held());
  EXPECT_EQ(Call(object.Get(), 1, {}).Value.ToU16String(), u"hello from the library");
}

// What creation reads of a registration is kept between creations; a change
// of the registration, here or by another process, is seen by the next one.
TEST_F(ActivationTest, ACreationSeesEveryChangeOfTheRegistration) {
  ASSERT_EQ(RegSvr(SS_TEST_INPROC_SERVER), 0);  // another process
  TComPtr<IDispatch> object;
  ASSERT_EQ(Create(kInprocClass, CLSCTX_INPROC_SERVER, object), S_OK);
  const std::string classKey = GuidToString(kInprocClass);
  // Writes the InprocServer32 default value straight into the hive, bypassing this process's
  // registry calls. The appended '\0' makes the REG_SZ data carry its terminator.
  auto setServerElsewhere = [&](const std::string& path) {
    FRoot.EditHiveAsAnotherProcess("HKEY_CLASSES_ROOT", [&](registry::TKeyNode& root) {
      root.AddSubKey("CLSID").AddSubKey(classKey).AddSubKey("InprocServer32").SetValue("", registry::REG_SZ,
                                                                                      path + '\0');
    });
  };

  // The server path, changed by another process and then here.
  setServerElsewhere((FRoot.Path() / "moved.so").string());
  // The moved path names no file, so loading fails. The second attempt shows the failure is
  // reported again rather than being served from a stale record.
  EXPECT_EQ(Create(kInprocClass, CLSCTX_INPROC_SERVER, object), CO_E_DLLNOTFOUND);
  EXPECT_EQ(Create(kInprocClass, CLSCTX_INPROC_SERVER, object), CO_E_DLLNOTFOUND) << "and again";
  // Written through this process's own registry calls; the next creation picks up the restored
  // path.
  SetDefault("CLSID\\" + classKey + "\\InprocServer32", SS_TEST_INPROC_SERVER);
  ASSERT_EQ(Create(kInprocClass, CLSCTX_INPROC_SERVER, object), S_OK);
  EXPECT_EQ(Call(object.Get(), 1, {}).Value.ToU16String(), u"hello from the library");
  setServerElsewhere("");
  // An empty server path counts as no server at all, so the class is reported unregistered rather
  // than its library missing.
  EXPECT_EQ(Create(kInprocClass, CLSCTX_INPROC_SERVER, object), REGDB_E_CLASSNOTREG) << "an empty path names none";
  setServerElsewhere(SS_TEST_INPROC_SERVER);
  EXPECT_EQ(Create(kInprocClass, CLSCTX_INPROC_SERVER, object), S_OK);

  // The ProgID, pointed at another class by another process.
  CLSID found{};
  ASSERT_EQ(CLSIDFromProgID(kInprocProgId, &found), S_OK);
  EXPECT_EQ(found, kInprocClass);
  const CLSID other = MakeGuid("33333333-4444-5555-6666-777777777777");
  // Points the ProgID at another class from outside the process; the look-up at 181 must see the
  // new class instead of a cached one.
  FRoot.EditHiveAsAnotherProcess("HKEY_CLASSES_ROOT", [&](registry::TKeyNode& root) {
    root.AddSubKey(text::Utf16ToUtf8(kInprocProgId)).AddSubKey("Clsid").SetValue("", registry::REG_SZ,
                                                                                  GuidToString(other) + '\0');
  });
  ASSERT_EQ(CLSIDFromProgID(kInprocProgId, &found), S_OK);
  EXPECT_EQ(found, other);

  // The class removed by another process.
  ASSERT_EQ(RegSvr("-u " + std::string(SS_TEST_INPROC_SERVER)), 0);
  EXPECT_EQ(Create(kInprocClass, CLSCTX_INPROC_SERVER, object), REGDB_E_CLASSNOTREG);
  // The ProgID went with the class, so its look-up now fails as bad class text.
  EXPECT_EQ(CLSIDFromProgID(kInprocProgId, &found), CO_E_CLASSSTRING);
}

// Look-ups are answered from the cache after the first one, in any case of
// the ProgID's letters, and class ids from clients cannot make it grow
// without bound: many unknown ones leave the known class working.
TEST_F(ActivationTest, ManyLookUpsOfKnownAndUnknownClasses) {
  ASSERT_EQ(RegSvr(SS_TEST_INPROC_SERVER), 0);
  // The same ProgID in three spellings of case all resolve to the one class.
  for (const char16_t* name : {u"SocketServer.TestInproc", u"SOCKETSERVER.TESTINPROC", u"socketserver.testinproc"}) {
    CLSID found{};
    EXPECT_EQ(CLSIDFromProgID(name, &found), S_OK);
    EXPECT_EQ(found, kInprocClass);
  }
  TComPtr<IDispatch> object;
  // Makes 1500 distinct unknown class ids by varying Data1, and 1500 unknown ProgIDs. At i = 0,
  // 500 and 1000 the known class is created, showing it still works among the misses.
  for (int i = 0; i < 1500; ++i) {
    CLSID unknown = kInprocClass;
    unknown.Data1 = static_cast<DWORD>(i);
    ASSERT_EQ(Create(unknown, CLSCTX_INPROC_SERVER, object), REGDB_E_CLASSNOTREG);
    CLSID found{};
    ASSERT_EQ(CLSIDFromProgID((u"Unknown.Class" + text::Utf8ToUtf16(std::to_string(i))).c_str(), &found),
              CO_E_CLASSSTRING);
    if (i % 500 == 0) {
      ASSERT_EQ(Create(kInprocClass, CLSCTX_INPROC_SERVER, object), S_OK);
    }
  }
  ASSERT_EQ(Create(kInprocClass, CLSCTX_INPROC_SERVER, object), S_OK);
}

// Threads creating at once while the classes root keeps changing: every
// creation succeeds and its object works.
TEST_F(ActivationTest, ThreadsCreateAtOnceWhileRegistrationsChange) {
  ASSERT_EQ(RegSvr(SS_TEST_INPROC_SERVER), 0);
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> creators;
  // Four threads, each with its own COM scope. Each loops at least 200 times and keeps going until
  // done is set, so creations overlap the registry writes below.
  for (int t = 0; t < 4; ++t) {
    creators.emplace_back([&] {
      TComScope com;
      for (int i = 0; i < 200 || !done.load(); ++i) {
        CLSID clsid{};
        TComPtr<IDispatch> object;
        // The checks short-circuit: a failed look-up skips the creation, and a failed creation
        // skips the call, so each iteration counts at most one failure.
        if (CLSIDFromProgID(kInprocProgId, &clsid) != S_OK || Create(clsid, CLSCTX_INPROC_SERVER, object) != S_OK ||
            Call(object.Get(), 1, {}).Value.ToU16String() != u"hello from the library") {
          ++failures;
        }
      }
    });
  }
  // Twenty writes to an unrelated key change the classes root while the threads are looking up the
  // test class.
  for (int i = 0; i < 20; ++i) SetDefault("Unrelated\\Key", std::to_string(i));
  done = true;
  for (auto& creator : creators) creator.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(ActivationTest, RegsvrReportsEachFailureWithItsExitCode) {
  // No argument, and an unknown option, each give exit code 1.
  EXPECT_EQ(RegSvr(""), 1);
  EXPECT_EQ(RegSvr("-x " + std::string(SS_TEST_INPROC_SERVER)), 1);
  // A path to a file that does not exist gives exit code 3.
  EXPECT_EQ(RegSvr((FRoot.Path() / "missing.so").string()), 3);
  Dl_info libm{};
  // dladdr on the address of cos finds the file of the loaded math library. The cast picks the
  // double overload.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&::cos)), &libm), 0);
  // A real library that is not the test server gives exit code 4.
  EXPECT_EQ(RegSvr(libm.dli_fname), 4);
  ::setenv("SS_TEST_INPROC_FAIL", "1", 1);
  // The child inherits SS_TEST_INPROC_FAIL through std::system, and with it set, registering the
  // test library gives exit code 5. The variable is unset afterwards so that later tests are
  // unaffected.
  EXPECT_EQ(RegSvr(SS_TEST_INPROC_SERVER), 5);
  ::unsetenv("SS_TEST_INPROC_FAIL");
}

TEST_F(ActivationTest, AMissingLibraryIsReported) {
  const CLSID clsid = MakeGuid("22222222-3333-4444-5555-666666666666");
  // A class whose InprocServer32 names a file that does not exist.
  SetDefault("CLSID\\" + GuidToString(clsid) + "\\InprocServer32", (FRoot.Path() / "gone.so").string());
  TComPtr<IDispatch> object;
  EXPECT_EQ(Create(clsid, CLSCTX_INPROC_SERVER, object), CO_E_DLLNOTFOUND);
  // Not asked in-process: the library is not looked at.
  EXPECT_EQ(Create(clsid, CLSCTX_LOCAL_SERVER, object), REGDB_E_CLASSNOTREG);
}

}  // namespace
}  // namespace ss::com
