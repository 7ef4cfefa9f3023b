/*
 * Implements the host link over real Win32 top-level windows. Lookups, user data, properties and
 * WM_COPYDATA sends reach other windows by handle or by exact title, and createEndpoint makes a
 * window of this process that receives them. A WindowRef with a non-zero handle is used as that
 * handle; with zero, its title is looked up again on each call. An endpoint's window keeps its
 * Win32Endpoint's address as a window property, which the shared procedure uses to reach the
 * handlers. The creating thread must call dispatch for messages to reach them.
 */
#include "platform/win32/Win32HostLink.h"

#include <windows.h>

#include <utility>

#include "platform/win32/Wide.h"

namespace dravensil {

namespace {

constexpr wchar_t kEndpointClass[] = L"DravensilEndpoint";
// The non-zero value of a property set on an endpoint.
HANDLE propertyPresent() {
    // GetPropW answers null for a missing property, so the marker must be non-null for hasProperty
    // to see it; the value itself means nothing.
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(1));
}

// A non-zero handle is used unchecked. With zero the window is found again by exact title, so the
// result may be null or another window of that title.
HWND hwndOf(const WindowRef& window) {
    if (window.handle != 0) {
        return reinterpret_cast<HWND>(window.handle);
    }
    return FindWindowW(nullptr, win32::wideUtf8(window.title).c_str());
}

std::string titleOf(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) {
        return {};
    }
    // One extra character for the terminator GetWindowTextW writes; the string is then cut to the
    // count actually copied, which is shorter if the title changed between the two calls.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return win32::utf8Of(text);
}

// Owns one endpoint window and destroys it with itself. It is not copyable, since the window's
// property holds this object's address.
class Win32Endpoint final : public Endpoint {
public:
    explicit Win32Endpoint(EndpointHandlers handlers) : handlers_(std::move(handlers)) {}
    ~Win32Endpoint() override {
        if (window_ != nullptr) {
            DestroyWindow(window_);
        }
    }
    Win32Endpoint(const Win32Endpoint&) = delete;
    Win32Endpoint& operator=(const Win32Endpoint&) = delete;

    bool create(const EndpointOptions& options, std::string& error) {
        // this travels as the creation parameter so procedure can attach the object at
        // WM_NCCREATE, before CreateWindowExW returns. Without WS_VISIBLE the window starts
        // hidden.
        window_ = CreateWindowExW(0, kEndpointClass, win32::wideUtf8(options.title).c_str(),
                                  WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 320, 200,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), this);
        if (window_ == nullptr) {
            error = "cannot create the window \"" + options.title + "\" (error " +
                    std::to_string(GetLastError()) + ")";
            return false;
        }
        SetWindowLongPtrW(window_, GWLP_USERDATA, static_cast<LONG_PTR>(options.userData));
        for (const std::string& property : options.properties) {
            SetPropW(window_, win32::wideUtf8(property).c_str(), propertyPresent());
        }
        return true;
    }

    // There is no descriptor to poll; the owner calls dispatch itself.
    int pollFd() const override { return -1; }

    void dispatch() override {
        MSG message{};
        // Drains the messages waiting for this thread's windows without blocking. PeekMessageW
        // also delivers messages sent from other threads, such as WM_COPYDATA.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // WM_NCCREATE carries the creation parameter. Storing it as a property lets later messages
        // find the object; earlier messages find none and go to the default procedure.
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            SetPropW(window, kSelfProperty, static_cast<HANDLE>(create->lpCreateParams));
        }
        auto* self = static_cast<Win32Endpoint*>(GetPropW(window, kSelfProperty));
        if (self != nullptr) {
            if (message == WM_COPYDATA) {
                // The handler's result bypasses the default procedure and becomes the sender's
                // reply.
                return self->copyData(*reinterpret_cast<const COPYDATASTRUCT*>(lParam));
            }
            if (message == WM_SHOWWINDOW && wParam != FALSE && self->handlers_.show) {
                self->handlers_.show();
            }
            // WM_NCDESTROY is the window's last message, so removing the property here leaves no
            // pointer on a destroyed window.
            if (message == WM_NCDESTROY) {
                RemovePropW(window, kSelfProperty);
            }
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

private:
    static constexpr wchar_t kSelfProperty[] = L"DravensilEndpointObject";

    LRESULT copyData(const COPYDATASTRUCT& data) {
        if (!handlers_.copyData) {
            return 0;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(data.lpData);
        // A null data pointer gives an empty payload whatever cbData says.
        const std::span<const std::uint8_t> payload(bytes, bytes == nullptr ? 0 : data.cbData);
        return static_cast<LRESULT>(handlers_.copyData(data.dwData, payload));
    }

    EndpointHandlers handlers_;
    HWND window_ = nullptr;
};

bool registerEndpointClass() {
    // The class is registered once per process. The outcome, failure included, is cached, so later
    // calls do not retry.
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = Win32Endpoint::procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        windowClass.lpszClassName = kEndpointClass;
        return RegisterClassExW(&windowClass) != 0;
    }();
    return registered;
}

}  // namespace

Win32HostLink::Win32HostLink(unsigned replyTimeoutMs) : replyTimeoutMs_(replyTimeoutMs) {}

std::optional<WindowRef> Win32HostLink::findWindow(std::string_view title) {
    const HWND window = FindWindowW(nullptr, win32::wideUtf8(title).c_str());
    if (window == nullptr) {
        return std::nullopt;
    }
    return WindowRef{std::string(title), reinterpret_cast<std::uintptr_t>(window)};
}

bool Win32HostLink::isWindow(const WindowRef& window) {
    const HWND handle = hwndOf(window);
    return handle != nullptr && IsWindow(handle);
}

std::optional<std::int64_t> Win32HostLink::userData(const WindowRef& window) {
    const HWND handle = hwndOf(window);
    if (handle == nullptr || !IsWindow(handle)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(GetWindowLongPtrW(handle, GWLP_USERDATA));
}

std::optional<std::int64_t> Win32HostLink::sendCopyData(const WindowRef& window,
                                                        std::uint64_t dwData,
                                                        std::span<const std::uint8_t> bytes) {
    const HWND handle = hwndOf(window);
    // cbData is a DWORD, so a larger payload cannot be described.
    if (handle == nullptr || bytes.size() > MAXDWORD) {
        return std::nullopt;
    }
    COPYDATASTRUCT data{};
    data.dwData = static_cast<ULONG_PTR>(dwData);
    data.cbData = static_cast<DWORD>(bytes.size());
    data.lpData = const_cast<std::uint8_t*>(bytes.data());
    DWORD_PTR result = 0;
    // SMTO_ABORTIFHUNG gives up at once on a hung receiver. A time-out or failure answers nullopt;
    // otherwise the receiver's return value is the answer.
    if (SendMessageTimeoutW(handle, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                            SMTO_ABORTIFHUNG | SMTO_BLOCK, replyTimeoutMs_, &result) == 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(result);
}

bool Win32HostLink::requestShow(const WindowRef& window) {
    const HWND handle = hwndOf(window);
    if (handle == nullptr || !IsWindow(handle)) {
        return false;
    }
    // A minimized window must be restored to reappear. SetForegroundWindow may be refused by the
    // system, and its result is not checked.
    ShowWindow(handle, IsIconic(handle) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(handle);
    return true;
}

std::vector<WindowRef> Win32HostLink::windowsInZOrder() {
    std::vector<WindowRef> windows;
    // EnumWindows walks top-level windows from the top of the Z order down. The capture-less
    // lambda converts to the callback, the vector travels through the LPARAM, and TRUE keeps the
    // walk going to the end.
    EnumWindows(
        [](HWND window, LPARAM found) -> BOOL {
            reinterpret_cast<std::vector<WindowRef>*>(found)->push_back(
                WindowRef{titleOf(window), reinterpret_cast<std::uintptr_t>(window)});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

bool Win32HostLink::hasProperty(const WindowRef& window, std::string_view name) {
    const HWND handle = hwndOf(window);
    return handle != nullptr && GetPropW(handle, win32::wideUtf8(name).c_str()) != nullptr;
}

std::unique_ptr<Endpoint> Win32HostLink::createEndpoint(EndpointOptions options,
                                                        std::string& error) {
    if (!registerEndpointClass()) {
        error = "cannot register the window class (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    // With two windows of one title, a lookup by title could find the other one, so creation is
    // refused.
    if (findWindow(options.title)) {
        error = "a window titled \"" + options.title + "\" exists already";
        return nullptr;
    }
    // The handlers are copied, not moved, because create still reads the title, user data and
    // properties from options.
    auto endpoint = std::make_unique<Win32Endpoint>(options.handlers);
    if (!endpoint->create(options, error)) {
        return nullptr;
    }
    return endpoint;
}

}  // namespace dravensil
