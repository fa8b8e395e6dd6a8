#pragma once

#include "core/platform/platform_services.h"
#include "core/session/account_scope.h"

#include <QObject>

#include <map>
#include <memory>
#include <typeindex>
#include <vector>

namespace tolvar {

// Owns the application-wide controllers under the root and hands them out by type.
// Each is created on first lookup by its static `create(AppControllers &)` (a controller
// that must start work when created, such as WorkLogsController::attach, does so there).
// They are destroyed with this object, newest first.
//
// A controller that holds account data follows account() in its `create`: it drops that data
// when the session ends and loads for the next account when one starts (see AccountScope).
class AppControllers : public QObject
{
    Q_OBJECT

public:
    // With `auth`, account() follows that session; without (tests), it moves only when told.
    explicit AppControllers(PlatformServices services, AuthController *auth = nullptr, QObject *parent = nullptr)
        : QObject(parent), m_services(std::move(services))
    {
        if (auth)
            m_account.follow(*auth);
    }
    ~AppControllers() override
    {
        while (!m_order.empty()) {
            m_objects.erase(m_order.back());
            m_order.pop_back();
        }
    }

    template <typename T>
    T &get()
    {
        const std::type_index key(typeid(T));
        auto it = m_objects.find(key);
        if (it == m_objects.end()) {
            std::unique_ptr<T> created = T::create(*this);
            T *raw = created.get();
            m_objects.emplace(key, std::move(created));
            m_order.push_back(key);
            return *raw;
        }
        return static_cast<T &>(*it->second);
    }

    template <typename T>
    bool has() const { return m_objects.count(std::type_index(typeid(T))) > 0; }

    const PlatformServices &services() const { return m_services; }
    AccountScope &account() { return m_account; }

private:
    PlatformServices m_services;
    AccountScope m_account;
    std::map<std::type_index, std::unique_ptr<QObject>> m_objects;
    std::vector<std::type_index> m_order;
};

} // namespace tolvar
