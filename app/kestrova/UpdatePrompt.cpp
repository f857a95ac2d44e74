#include "app/kestrova/UpdatePrompt.h"

#include "update/UpdateCheck.h"

#include <QMetaObject>
#include <chrono>
#include <future>
#include <memory>

UpdatePrompt::UpdatePrompt(QObject* window, std::function<void()> ask)
    : window_(window), ask_(std::move(ask)) {}

UpdatePrompt::~UpdatePrompt() {
    abandoned_ = true;
    if (thread_.joinable())
        thread_.join();
}

void UpdatePrompt::start(const std::string& installedVersion, const std::string& host) {
    if (thread_.joinable())
        return;
    thread_ = std::thread([this, installedVersion, host] {
        // Ending the window cancels a check that still waits for the server.
        if (!update::newVersionAvailable(installedVersion, host, &abandoned_)) {
            ended_ = true;
            return;
        }
        // Ask the window and wait for the answer, unless the window ends first.
        auto answered = std::make_shared<std::promise<void>>();
        std::future<void> done = answered->get_future();
        QMetaObject::invokeMethod(
            window_,
            [this, answered] {
                ask_();
                answered->set_value();
            },
            Qt::QueuedConnection);
        ended_ = true;
        while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            if (abandoned_)
                return;
        }
    });
}
