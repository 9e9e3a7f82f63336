/*
 * Lets the user edit the proxy settings held by an object. Saved values are first loaded into it
 * from the settings store's section, then the object's own dialog is opened by name. The object is
 * saved back only when the user confirmed and the store was created. Each step swallows its
 * exceptions, so a store that fails still lets the dialog open.
 */
#include "poster/workflow/modConfigProxyHT.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/DispatchTable.h"
#include "poster/service/modApp.h"
#include "request/KWQT0100.h"
#include "support/settings/SettingsStore.h"

#include <exception>

namespace {
const QString Section = QStringLiteral("Proxy HT");
} // namespace

void ConfigureProxy(IUnknown* object)
{
    ComPtr<ISettingsStore> store;
    try {
        store = createObject<ISettingsStore>(CLSID_SettingsStore);
        store->LoadObject(Section, object, App(), true);
    } catch (const std::exception&) {
    }
    bool confirmed = false;
    try {
        confirmed =
            callByName(object, QStringLiteral("ShowConfigDialog"), InvokeKind::Method).toBool();
    } catch (const std::exception&) {
    }
    // Without a store the confirmed values stay in the object only.
    if (!confirmed || !store)
        return;
    try {
        store->SaveObject(Section, object, App(), true);
    } catch (const std::exception&) {
    }
}

void ConfigureNewProxySettings()
{
    try {
        const ComPtr<_ProxySettings> settings = createObject<_ProxySettings>(CLSID_ProxySettings);
        ConfigureProxy(settings.get());
    } catch (const std::exception&) {
    }
}
