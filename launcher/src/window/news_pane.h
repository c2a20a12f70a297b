// The news panes of the main window: two browser panes (controls 1026 and 1028) behind one small interface. The GTK
// view puts WebKit views behind it; tests and headless runs record the addresses.
#pragma once

#include <string>

// A browser pane. Navigate loads the address as given (an empty address too: what the pane then shows is its own
// affair); the launcher neither checks nor reports the result. Window thread only.
class INewsPane {
public:
    virtual ~INewsPane() = default;
    virtual void Navigate(const std::string& address) = 0;
};

// The two panes of the dialog template; they differ only in their names. The pane object belongs to the view.
class CGame_explorer {
public:
    void Bind(INewsPane* pane) { m_pane = pane; }
    void Navigate(const std::string& address) {
        if (m_pane) m_pane->Navigate(address);
    }

private:
    INewsPane* m_pane = nullptr;
};

class CGame_explorer2 : public CGame_explorer {};
