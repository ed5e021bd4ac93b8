/*
 * Builds, once per process, the dispatch type information of IoperationLayer and the description
 * of the pBrelSrvr library, and hands out references to both for the rest of the program. The type
 * information lists the seven IAppServer operations and then the interface's own ten, each with
 * its dispatch id and parameter directions. The library description points its single interface
 * entry at that same type information.
 */
#include "appserver/object/pBrelSrvr_TLB.h"

#include "platform/comrt/TypeInfo.h"

namespace ss::appserver {

using namespace com;

TTypeInfo& IoperationLayerTypeInfo() {
  // A function-local static is built on the first call only, and the language makes that build
  // thread-safe; every later call returns the same object.
  static const TComPtr<TTypeInfo> info = [] {
    TTypeInfoBuilder<IoperationLayer> builder(u"IoperationLayer", IID_IoperationLayer);
    // Parameter directions follow the signatures: plain values are In, pointers that are only
    // written are Out, pointers that are read and written are InOut, and the trailing Result is
    // RetVal.
    builder
        .Method<&IAppServer::AS_ApplyUpdates>(
            u"AS_ApplyUpdates", DISPID_AS_ApplyUpdates,
            {In(u"ProviderName", VT_BSTR), In(u"Delta", VT_VARIANT), In(u"MaxErrors", VT_I4),
             Out(u"ErrorCount", VT_I4), InOut(u"OwnerData", VT_VARIANT), RetVal(u"Result", VT_VARIANT)})
        .Method<&IAppServer::AS_GetRecords>(
            u"AS_GetRecords", DISPID_AS_GetRecords,
            {In(u"ProviderName", VT_BSTR), In(u"Count", VT_I4), Out(u"RecsOut", VT_I4), In(u"Options", VT_I4),
             In(u"CommandText", VT_BSTR), InOut(u"Params", VT_VARIANT), InOut(u"OwnerData", VT_VARIANT),
             RetVal(u"Result", VT_VARIANT)})
        .Method<&IAppServer::AS_DataRequest>(
            u"AS_DataRequest", DISPID_AS_DataRequest,
            {In(u"ProviderName", VT_BSTR), In(u"Data", VT_VARIANT), RetVal(u"Result", VT_VARIANT)})
        .Method<&IAppServer::AS_GetProviderNames>(u"AS_GetProviderNames", DISPID_AS_GetProviderNames,
                                                  {RetVal(u"Result", VT_VARIANT)})
        .Method<&IAppServer::AS_GetParams>(
            u"AS_GetParams", DISPID_AS_GetParams,
            {In(u"ProviderName", VT_BSTR), InOut(u"OwnerData", VT_VARIANT), RetVal(u"Result", VT_VARIANT)})
        .Method<&IAppServer::AS_RowRequest>(
            u"AS_RowRequest", DISPID_AS_RowRequest,
            {In(u"ProviderName", VT_BSTR), In(u"Row", VT_VARIANT), In(u"RequestType", VT_I4),
             InOut(u"OwnerData", VT_VARIANT), RetVal(u"Result", VT_VARIANT)})
        .Method<&IAppServer::AS_Execute>(
            u"AS_Execute", DISPID_AS_Execute,
            {In(u"ProviderName", VT_BSTR), In(u"CommandText", VT_BSTR), InOut(u"Params", VT_VARIANT),
             InOut(u"OwnerData", VT_VARIANT)});
    // All eight SQL operations take the same parameter list, with the statement text in and the
    // outcome as the return value, so one vector serves them all.
    const std::vector<TParamInfo> sqlParams{In(u"strSql", VT_BSTR), RetVal(u"Result", VT_VARIANT)};
    builder.Method<&IoperationLayer::queryExec>(u"queryExec", DISPID_queryExec, sqlParams)
        .Method<&IoperationLayer::openqry>(u"openqry", DISPID_openqry, sqlParams)
        .Method<&IoperationLayer::openqry1>(u"openqry1", DISPID_openqry1, sqlParams)
        .Method<&IoperationLayer::openqry2>(u"openqry2", DISPID_openqry2, sqlParams)
        .Method<&IoperationLayer::openqry3>(u"openqry3", DISPID_openqry3, sqlParams)
        .Method<&IoperationLayer::openqry4>(u"openqry4", DISPID_openqry4, sqlParams)
        .Method<&IoperationLayer::openqry5>(u"openqry5", DISPID_openqry5, sqlParams)
        .Method<&IoperationLayer::openqry6>(u"openqry6", DISPID_openqry6, sqlParams)
        .Method<&IoperationLayer::closeconn>(u"closeconn", DISPID_closeconn, {RetVal(u"Result", VT_VARIANT)})
        .Method<&IoperationLayer::lastError>(u"lastError", DISPID_lastError,
                                             {In(u"strSlot", VT_BSTR), RetVal(u"Result", VT_VARIANT)});
    return builder.Build();
  }();
  return *info;
}

const TTypeLibrary& pBrelSrvrTypeLibrary() {
  static const TTypeLibrary library = [] {
    TTypeLibrary lib;
    lib.Name = u"pBrelSrvr";
    lib.LibId = LIBID_pBrelSrvr;
    lib.MajorVersion = 1;
    lib.MinorVersion = 0;
    lib.Lcid = 0x409;
    lib.HelpString = u"pBrelSrvr Library";
    lib.References = {{LIBID_StdOle, 2, 0}, {LIBID_ProviderLibrary, 1, 0}};
    // The interface entry refers to the very type information that
    // ToperationLayer::DispatchTypeInfo returns, so the library and the live object describe the
    // same members.
    lib.Interfaces = {{&IoperationLayerTypeInfo(), u"Dispatch interface for operationLayer Object", IID_IAppServer,
                       1, 0, true}};
    // The class entry names IoperationLayer as its interface, at version 1.0.
    lib.CoClasses = {{u"operationLayer", u"operationLayer Object", CLSID_operationLayer, 1, 0, IID_IoperationLayer}};
    return lib;
  }();
  return library;
}

}  // namespace ss::appserver
