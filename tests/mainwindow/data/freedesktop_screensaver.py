'''org.freedesktop.ScreenSaver mock template: idle inhibits with cookies.

HeldInhibits tells the test how many inhibits are held now.
'''

BUS_NAME = 'org.freedesktop.ScreenSaver'
MAIN_OBJ = '/org/freedesktop/ScreenSaver'
MAIN_IFACE = 'org.freedesktop.ScreenSaver'
SYSTEM_BUS = False


def load(mock, _parameters):
    mock.held = {}
    mock.next_cookie = 7
    mock.AddMethods(MAIN_IFACE, [
        ('Inhibit', 'ss', 'u',
         'ret = self.next_cookie; self.held[ret] = args[0]; self.next_cookie += 1'),
        ('UnInhibit', 'u', '', 'self.held.pop(args[0], None)'),
        ('SimulateUserActivity', '', '', ''),
        ('HeldInhibits', '', 'u', 'ret = len(self.held)'),
    ])
