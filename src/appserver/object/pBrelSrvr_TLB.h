// The type library pBrelSrvr: the identifiers of the library, of the class
// operationLayer and of its dual interface IoperationLayer (derived from the
// standard provider interface IAppServer), the two interfaces in their slot
// order, their dispatch ids, and the library's description as the class
// factory and the registration read it.
//
// Everything here is constant after first use and may be used from any
// thread.
#pragma once

#include "appserver/object/TypeLibrary.h"
#include "platform/com/ComTypes.h"
#include "platform/com/Unknown.h"
#include "protocol/AppServerName.h"

namespace ss::appserver {

using com::BSTR;
using com::DISPID;
using com::HRESULT;
using com::LONG;
using com::VARIANT;

// {B4A17842-4CBD-48C5-932A-837182036CC6}
inline constexpr com::GUID LIBID_pBrelSrvr{0xB4A17842, 0x4CBD, 0x48C5, {0x93, 0x2A, 0x83, 0x71, 0x82, 0x03, 0x6C, 0xC6}};
// {089548EB-B14F-4D64-AA1B-11C05766AC69}
inline constexpr com::IID IID_IoperationLayer{0x089548EB, 0xB14F, 0x4D64, {0xAA, 0x1B, 0x11, 0xC0, 0x57, 0x66, 0xAC, 0x69}};
// {0581AE4D-1A5E-499A-8E1A-1581FCFDC407}
inline constexpr com::CLSID CLSID_operationLayer{0x0581AE4D, 0x1A5E, 0x499A, {0x8E, 0x1A, 0x15, 0x81, 0xFC, 0xFD, 0xC4, 0x07}};
// {1AEFCC20-7A24-11D2-98B0-C69BEB4B5B6D}
inline constexpr com::IID IID_IAppServer{0x1AEFCC20, 0x7A24, 0x11D2, {0x98, 0xB0, 0xC6, 0x9B, 0xEB, 0x4B, 0x5B, 0x6D}};
// The libraries pBrelSrvr refers to: the OLE standard library (IDispatch)
// {00020430-0000-0000-C000-000000000046} 2.0 and the provider library
// (IAppServer) {83F57D68-CA9A-11D2-9088-00C04FA35CFA} 1.0.
inline constexpr com::GUID LIBID_StdOle{0x00020430, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr com::GUID LIBID_ProviderLibrary{0x83F57D68, 0xCA9A, 0x11D2, {0x90, 0x88, 0x00, 0xC0, 0x4F, 0xA3, 0x5C, 0xFA}};
// The component category of application servers.
inline constexpr com::GUID CATID_AppServers{0x13E85B3C, 0x9508, 0x11D2, {0xAB, 0x63, 0x00, 0xC0, 0x4F, 0xA3, 0x5C, 0xFA}};

inline constexpr const char16_t* kProgId_operationLayer = protocol::kAppServerProgIdW;

// Dispatch ids. Those of IAppServer are fixed here; clients find them by name.
enum : DISPID {
  DISPID_AS_ApplyUpdates = 1,
  DISPID_AS_GetRecords = 2,
  DISPID_AS_DataRequest = 3,
  DISPID_AS_GetProviderNames = 4,
  DISPID_AS_GetParams = 5,
  DISPID_AS_RowRequest = 6,
  DISPID_AS_Execute = 7,
  DISPID_queryExec = 302,
  DISPID_openqry = 303,
  DISPID_openqry1 = 304,
  DISPID_openqry2 = 305,
  DISPID_openqry3 = 306,
  DISPID_openqry4 = 307,
  DISPID_openqry5 = 308,
  DISPID_openqry6 = 309,
  DISPID_closeconn = 310,
  // Our extension, after the operations above so that their ids stay.
  DISPID_lastError = 311,
};

// The provider interface: slots 7 to 13.
class IAppServer : public com::IDispatch {
 public:
  static constexpr const com::IID& Iid = IID_IAppServer;
  virtual HRESULT AS_ApplyUpdates(BSTR ProviderName, VARIANT Delta, LONG MaxErrors, LONG* ErrorCount,
                                  VARIANT* OwnerData, VARIANT* Result) = 0;
  virtual HRESULT AS_GetRecords(BSTR ProviderName, LONG Count, LONG* RecsOut, LONG Options, BSTR CommandText,
                                VARIANT* Params, VARIANT* OwnerData, VARIANT* Result) = 0;
  virtual HRESULT AS_DataRequest(BSTR ProviderName, VARIANT Data, VARIANT* Result) = 0;
  virtual HRESULT AS_GetProviderNames(VARIANT* Result) = 0;
  virtual HRESULT AS_GetParams(BSTR ProviderName, VARIANT* OwnerData, VARIANT* Result) = 0;
  virtual HRESULT AS_RowRequest(BSTR ProviderName, VARIANT Row, LONG RequestType, VARIANT* OwnerData,
                                VARIANT* Result) = 0;
  virtual HRESULT AS_Execute(BSTR ProviderName, BSTR CommandText, VARIANT* Params, VARIANT* OwnerData) = 0;

 protected:
  ~IAppServer() = default;
};

// The application server's own interface: slots 14 to 22, then our
// extension lastError in slot 23.
class IoperationLayer : public IAppServer {
 public:
  static constexpr const com::IID& Iid = IID_IoperationLayer;
  virtual HRESULT queryExec(BSTR strSql, VARIANT* Result) = 0;
  virtual HRESULT openqry(BSTR strSql, VARIANT* Result) = 0;
  virtual HRESULT openqry1(BSTR strSql, VARIANT* Result) = 0;
  virtual HRESULT openqry2(BSTR strSql, VARIANT* Result) = 0;
  virtual HRESULT openqry3(BSTR strSql, VARIANT* Result) = 0;
  virtual HRESULT openqry4(BSTR strSql, VARIANT* Result) = 0;
  virtual HRESULT openqry5(BSTR strSql, VARIANT* Result) = 0;
  virtual HRESULT openqry6(BSTR strSql, VARIANT* Result) = 0;
  virtual HRESULT closeconn(VARIANT* Result) = 0;
  // The message of the last failed statement of a slot's operation.
  virtual HRESULT lastError(BSTR strSlot, VARIANT* Result) = 0;

 protected:
  ~IoperationLayer() = default;
};

// The type information of IoperationLayer: the seven IAppServer members, the
// nine own ones and lastError.
com::TTypeInfo& IoperationLayerTypeInfo();
// The library: pBrelSrvr 1.0, locale 0x409, with IoperationLayer and the
// class operationLayer.
const TTypeLibrary& pBrelSrvrTypeLibrary();

}  // namespace ss::appserver
