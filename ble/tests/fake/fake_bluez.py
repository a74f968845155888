'''A BlueZ stand-in for the Bluetooth LE library's tests (a python-dbusmock template).

One adapter (hci0) with the GATT manager and the LE advertising manager. Simulated client devices
subscribe to, write to and leave an application registered with the GATT manager, as BlueZ passes
on what remote centrals do: each subscription through AcquireNotify with the device's path, each
write through WriteValue. Simulated remote hosts advertise (as BlueZ publishes device properties
while discovering), accept connections, serve the service's GATT objects and notify.

Tests drive it through the control interface: every method takes a list of strings and returns a
string. Byte strings travel as hex.
'''

import random
import socket

import dbus
import dbus.lowlevel
import dbus.service
from dbusmock import OBJECT_MANAGER_IFACE, mockobject
from gi.repository import GLib

BUS_NAME = 'org.bluez'
MAIN_OBJ = '/'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

CONTROL = 'com.dorovivar.solvane.FakeBluez'
ADAPTER = 'org.bluez.Adapter1'
DEVICE = 'org.bluez.Device1'
GATT_MANAGER = 'org.bluez.GattManager1'
ADVERTISING_MANAGER = 'org.bluez.LEAdvertisingManager1'
GATT_SERVICE = 'org.bluez.GattService1'
GATT_CHARACTERISTIC = 'org.bluez.GattCharacteristic1'
ADVERTISEMENT = 'org.bluez.LEAdvertisement1'
ERROR = 'org.bluez.Error.'

SERVICE = '3c9b2d40-0d1c-4f6b-9b52-6a1f0c7e5d10'
RX = '3c9b2d41-0d1c-4f6b-9b52-6a1f0c7e5d10'
TX = '3c9b2d42-0d1c-4f6b-9b52-6a1f0c7e5d10'
ADAPTER_PATH = '/org/bluez/hci0'
CLIENT_MTU = 185
REMOTE_MTU = 247


class Fake:
    '''The daemon's state.'''

    def __init__(self, mock):
        self.mock = mock
        self.adapter = None
        self.failures = {}       # method name -> error name for its next call
        self.clients = {}        # address -> ClientDevice
        self.remotes = {}        # address -> RemoteHost
        self.application = None  # (owner, path, objects) registered with the GATT manager
        self.advertisement = None  # (owner, path, properties) registered for advertising
        self.advertising_room = None  # largest service data payload that fits, None for any
        self.connect_delay = 0
        self.bursts = 0          # bursts still running

    def fail_if_asked(self, method):
        name = self.failures.pop(method, None)
        if name:
            raise dbus.exceptions.DBusException('Failure asked for by the test', name=name)

    def call(self, owner, path, interface, method, signature, args, timeout=10):
        return self.mock.connection.call_blocking(owner, path, interface, method, signature, args, timeout=timeout)

    def send_no_reply(self, owner, path, interface, method, signature, args):
        message = dbus.lowlevel.MethodCallMessage(owner, path, interface, method)
        message.append(*args, signature=signature)
        message.set_no_reply(True)
        self.mock.connection.send_message(message)

    def application_characteristic(self, uuid):
        if not self.application:
            raise dbus.exceptions.DBusException('No application registered', name=ERROR + 'DoesNotExist')
        owner, _, objects = self.application
        for path, interfaces in objects.items():
            characteristic = interfaces.get(GATT_CHARACTERISTIC)
            if characteristic and str(characteristic.get('UUID', '')).lower() == uuid:
                return owner, path
        raise dbus.exceptions.DBusException('No such characteristic', name=ERROR + 'DoesNotExist')


fake = None


def manager():
    return mockobject.objects[MAIN_OBJ]


def device_path(address):
    return ADAPTER_PATH + '/dev_' + address.replace(':', '_').upper()


class Node(dbus.service.Object):
    '''An object of the daemon, listed by the object manager on / with its properties.'''

    # dbusmock looks methods up in these first for every object; ours are plain dbus-python methods.
    methods = {}
    interface = ''

    def __init__(self, path, interfaces):
        dbus.service.Object.__init__(self, fake.mock.bus_name, path)
        self.path = path
        self.props = interfaces
        mockobject.objects[path] = self
        manager().EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                             [dbus.ObjectPath(path), interfaces])

    def remove(self):
        manager().EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas',
                             [dbus.ObjectPath(self.path), list(self.props.keys())])
        self.remove_from_connection()
        del mockobject.objects[self.path]

    def change(self, interface, **changed):
        self.props[interface].update(changed)
        self.PropertiesChanged(interface, dbus.Dictionary(changed, signature='sv'), dbus.Array([], signature='s'))

    @dbus.service.signal(dbus.PROPERTIES_IFACE, signature='sa{sv}as')
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        try:
            return self.props[interface][name]
        except KeyError as e:
            raise dbus.exceptions.DBusException('No such property', name=ERROR + 'InvalidArguments') from e

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return dbus.Dictionary(self.props.get(interface, {}), signature='sv')


class Adapter(Node):
    def __init__(self):
        Node.__init__(self, ADAPTER_PATH, {
            ADAPTER: {
                'Address': dbus.String('00:1A:7D:DA:71:01'),
                'AddressType': dbus.String('public'),
                'Name': dbus.String('fake'),
                'Alias': dbus.String('fake'),
                'Powered': dbus.Boolean(True),
                'Discovering': dbus.Boolean(False),
                'Roles': dbus.Array(['central', 'peripheral'], signature='s'),
            },
            GATT_MANAGER: {},
            ADVERTISING_MANAGER: {
                'ActiveInstances': dbus.Byte(0),
                'SupportedInstances': dbus.Byte(4),
                'SupportedIncludes': dbus.Array(['tx-power', 'appearance', 'local-name'], signature='s'),
            },
        })
        self.discovery_filter = {}
        self.discovery_starts = 0

    @dbus.service.method(ADAPTER, in_signature='a{sv}', out_signature='')
    def SetDiscoveryFilter(self, discovery_filter):
        fake.fail_if_asked('SetDiscoveryFilter')
        self.discovery_filter = dict(discovery_filter)

    @dbus.service.method(ADAPTER, in_signature='', out_signature='')
    def StartDiscovery(self):
        fake.fail_if_asked('StartDiscovery')
        if not self.props[ADAPTER]['Powered']:
            raise dbus.exceptions.DBusException('Not ready', name=ERROR + 'NotReady')
        self.discovery_starts += 1
        self.change(ADAPTER, Discovering=dbus.Boolean(True))

    @dbus.service.method(ADAPTER, in_signature='', out_signature='')
    def StopDiscovery(self):
        self.change(ADAPTER, Discovering=dbus.Boolean(False))

    @dbus.service.method(GATT_MANAGER, in_signature='oa{sv}', out_signature='', sender_keyword='sender')
    def RegisterApplication(self, path, _options, sender=None):
        fake.fail_if_asked('RegisterApplication')
        objects = fake.call(sender, path, OBJECT_MANAGER_IFACE, 'GetManagedObjects', '', [])
        fake.application = (sender, str(path), objects)

    @dbus.service.method(GATT_MANAGER, in_signature='o', out_signature='', sender_keyword='sender')
    def UnregisterApplication(self, path, sender=None):
        if not fake.application or fake.application[:2] != (sender, str(path)):
            raise dbus.exceptions.DBusException('Not registered', name=ERROR + 'DoesNotExist')
        fake.application = None
        # The service is gone: every client's notification socket with it.
        for client in fake.clients.values():
            client.unsubscribe()

    @dbus.service.method(ADVERTISING_MANAGER, in_signature='oa{sv}', out_signature='', sender_keyword='sender')
    def RegisterAdvertisement(self, path, _options, sender=None):
        fake.fail_if_asked('RegisterAdvertisement')
        properties = fake.call(sender, path, dbus.PROPERTIES_IFACE, 'GetAll', 's', [ADVERTISEMENT])
        payload = max((len(data) for data in properties.get('ServiceData', {}).values()), default=0)
        if fake.advertising_room is not None and payload > fake.advertising_room:
            raise dbus.exceptions.DBusException('Advertisement too long', name=ERROR + 'InvalidLength')
        fake.advertisement = (sender, str(path), properties)

    @dbus.service.method(ADVERTISING_MANAGER, in_signature='o', out_signature='', sender_keyword='sender')
    def UnregisterAdvertisement(self, path, sender=None):
        if not fake.advertisement or fake.advertisement[:2] != (sender, str(path)):
            raise dbus.exceptions.DBusException('Not registered', name=ERROR + 'DoesNotExist')
        fake.advertisement = None


class ClientDevice(Node):
    '''A remote central connected to this machine, using the registered application.'''

    def __init__(self, address):
        Node.__init__(self, device_path(address), {DEVICE: {
            'Address': dbus.String(address),
            'AddressType': dbus.String('public'),
            'Connected': dbus.Boolean(True),
            'Adapter': dbus.ObjectPath(ADAPTER_PATH),
        }})
        self.socket = None
        self.watch = None
        self.values = []  # notifications received, as BlueZ would pass them on over the air
        self.closed_by_host = False

    def subscribe(self):
        owner, tx = fake.application_characteristic(TX)
        fd, mtu = fake.call(owner, tx, GATT_CHARACTERISTIC, 'AcquireNotify', 'a{sv}', [
            {'device': dbus.ObjectPath(self.path), 'mtu': dbus.UInt16(CLIENT_MTU), 'link': dbus.String('LE')}])
        self.unsubscribe()
        self.socket = socket.socket(fileno=fd.take())
        self.socket.setblocking(False)
        self.closed_by_host = False
        # Like BlueZ, read whatever the host sends as soon as it comes.
        self.watch = GLib.io_add_watch(self.socket.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, self.readable)
        return int(mtu)

    def unsubscribe(self):
        if self.watch:
            GLib.source_remove(self.watch)
            self.watch = None
        if self.socket:
            self.socket.close()
            self.socket = None

    def options(self, offset, kind):
        options = {'device': dbus.ObjectPath(self.path), 'mtu': dbus.UInt16(CLIENT_MTU),
                   'type': dbus.String(kind), 'link': dbus.String('LE')}
        if offset:
            options['offset'] = dbus.UInt16(offset)
        return options

    def write(self, data, offset=0, kind='command'):
        owner, rx = fake.application_characteristic(RX)
        fake.call(owner, rx, GATT_CHARACTERISTIC, 'WriteValue', 'aya{sv}',
                  [dbus.Array(data, signature='y'), self.options(offset, kind)])

    def write_no_reply(self, data):
        owner, rx = fake.application_characteristic(RX)
        fake.send_no_reply(owner, rx, GATT_CHARACTERISTIC, 'WriteValue', 'aya{sv}',
                           [dbus.Array(data, signature='y'), self.options(0, 'command')])

    def readable(self, _fd, _condition):
        while self.socket:
            try:
                data = self.socket.recv(4096)
            except BlockingIOError:
                return True
            if not data:
                self.closed_by_host = True
                self.watch = None
                return False
            self.values.append(data)
        return False

    def received(self):
        '''The notifications received since last asked.'''
        if self.socket:
            self.readable(None, None)
        values, self.values = self.values, []
        return values


class RemoteCharacteristic(Node):
    def __init__(self, path, service, uuid, flags):
        Node.__init__(self, path, {GATT_CHARACTERISTIC: {
            'UUID': dbus.String(uuid),
            'Service': dbus.ObjectPath(service),
            'Flags': dbus.Array(flags, signature='s'),
            'MTU': dbus.UInt16(REMOTE_MTU),
            'Notifying': dbus.Boolean(False),
            'Value': dbus.Array([], signature='y'),
        }})
        self.written = []

    @dbus.service.method(GATT_CHARACTERISTIC, in_signature='aya{sv}', out_signature='')
    def WriteValue(self, value, _options):
        self.written.append(bytes(value))

    @dbus.service.method(GATT_CHARACTERISTIC, in_signature='', out_signature='')
    def StartNotify(self):
        fake.fail_if_asked('StartNotify')
        self.change(GATT_CHARACTERISTIC, Notifying=dbus.Boolean(True))

    @dbus.service.method(GATT_CHARACTERISTIC, in_signature='', out_signature='')
    def StopNotify(self):
        self.change(GATT_CHARACTERISTIC, Notifying=dbus.Boolean(False))

    def notify(self, data):
        if self.props[GATT_CHARACTERISTIC]['Notifying']:
            self.change(GATT_CHARACTERISTIC, Value=dbus.Array(data, signature='y'))


class RemoteHost(Node):
    '''A remote peripheral this machine hears advertising and may connect to. Its GATT layout:
    "full" (the service with RX and TX), "notx" (the service without TX) or "noservice".'''

    def __init__(self, address, address_type, advertised):
        properties = {
            'Address': dbus.String(address),
            'AddressType': dbus.String(address_type),
            'Connected': dbus.Boolean(False),
            'ServicesResolved': dbus.Boolean(False),
            'Adapter': dbus.ObjectPath(ADAPTER_PATH),
        }
        properties.update(advertised)
        Node.__init__(self, device_path(address), {DEVICE: properties})
        self.layout = 'full'
        self.gatt = []

    def characteristic(self, uuid):
        for node in self.gatt:
            if str(node.props.get(GATT_CHARACTERISTIC, {}).get('UUID', '')) == uuid:
                return node
        return None

    @dbus.service.method(DEVICE, in_signature='', out_signature='', async_callbacks=('done', 'failed'))
    def Connect(self, done, failed):
        try:
            fake.fail_if_asked('Connect')
        except dbus.exceptions.DBusException as e:
            failed(e)
            return
        if self.props[DEVICE]['Connected']:
            failed(dbus.exceptions.DBusException('Already connected', name=ERROR + 'AlreadyConnected'))
            return

        def connected():
            if self.path not in mockobject.objects:
                return False
            self.change(DEVICE, Connected=dbus.Boolean(True))
            self.serve()
            self.change(DEVICE, ServicesResolved=dbus.Boolean(True))
            done()
            return False
        if fake.connect_delay:
            GLib.timeout_add(fake.connect_delay, connected)
        else:
            connected()

    @dbus.service.method(DEVICE, in_signature='', out_signature='')
    def Disconnect(self):
        if not self.props[DEVICE]['Connected']:
            raise dbus.exceptions.DBusException('Not connected', name=ERROR + 'NotConnected')
        self.drop()

    def serve(self):
        if self.layout == 'noservice':
            return
        service = self.path + '/service000a'
        self.gatt.append(Node(service, {GATT_SERVICE: {
            'UUID': dbus.String(SERVICE), 'Primary': dbus.Boolean(True), 'Device': dbus.ObjectPath(self.path)}}))
        self.gatt.append(RemoteCharacteristic(service + '/char000b', service, RX, ['write-without-response']))
        if self.layout != 'notx':
            self.gatt.append(RemoteCharacteristic(service + '/char000d', service, TX, ['notify']))

    def drop(self):
        '''The connection ends, as when the peer goes away.'''
        for node in reversed(self.gatt):
            node.remove()
        self.gatt = []
        self.change(DEVICE, Connected=dbus.Boolean(False), ServicesResolved=dbus.Boolean(False))


def advertised_properties(fields):
    '''Device properties for one advertisement: "uuid" lists the service, "other-uuid" another
    service, "name=N" a local name, "data=HEX" the service's data.'''
    properties = {'RSSI': dbus.Int16(-60)}
    uuids = []
    for field in fields:
        key, _, value = field.partition('=')
        if key == 'uuid':
            uuids.append(SERVICE)
        elif key == 'other-uuid':
            uuids.append('0000180f-0000-1000-8000-00805f9b34fb')
        elif key == 'name':
            properties['Name'] = dbus.String(value)
        elif key == 'data':
            properties['ServiceData'] = dbus.Dictionary(
                {SERVICE: dbus.Array(bytes.fromhex(value), signature='y')}, signature='sv')
    if uuids:
        properties['UUIDs'] = dbus.Array(uuids, signature='s')
    return properties


def advertise(address, address_type, fields):
    properties = advertised_properties(fields)
    remote = fake.remotes.get(address)
    if remote is None or remote.path not in mockobject.objects:
        fake.remotes[address] = RemoteHost(address, address_type, properties)
    else:
        remote.change(DEVICE, **properties)


def remote(address):
    try:
        return fake.remotes[address]
    except KeyError as e:
        raise dbus.exceptions.DBusException('No such remote host', name=CONTROL + '.Unknown') from e


def client(address):
    if address not in fake.clients or fake.clients[address].path not in mockobject.objects:
        fake.clients[address] = ClientDevice(address)
    return fake.clients[address]


def describe(properties):
    return ' '.join(f'{key}={describe_value(value)}' for key, value in sorted(properties.items()))


def describe_value(value):
    if isinstance(value, dbus.Array) and value.signature == 'y':
        return bytes(value).hex()
    if isinstance(value, (dbus.Array, list)):
        return ','.join(str(v) for v in value)
    if isinstance(value, dbus.Dictionary):
        return ','.join(f'{k}:{describe_value(v)}' for k, v in sorted(value.items()))
    if isinstance(value, dbus.Boolean):
        return 'true' if value else 'false'
    return str(value)


def run_burst(count, step):
    '''Runs step() count times in slices between other work, as traffic keeps coming meanwhile.'''
    left = [count]
    fake.bursts += 1

    def slice_():
        for _ in range(50):
            if left[0] == 0:
                fake.bursts -= 1
                return False
            left[0] -= 1
            step()
        return True
    GLib.idle_add(slice_)


def random_bytes(rng, longest):
    return bytes(rng.getrandbits(8) for _ in range(rng.randint(0, longest)))


def control(function):
    return dbus.service.method(CONTROL, in_signature='as', out_signature='s')(function)


# The adapter.

@control
def SetPowered(_self, args):
    fake.adapter.change(ADAPTER, Powered=dbus.Boolean(args[0] == 'on'))
    if args[0] != 'on':
        fake.adapter.change(ADAPTER, Discovering=dbus.Boolean(False))
    return ''


@control
def SetRoles(_self, args):
    fake.adapter.change(ADAPTER, Roles=dbus.Array(args, signature='s'))
    return ''


@control
def RemoveAdapter(_self, _args):
    fake.adapter.remove()
    fake.adapter = None
    return ''


@control
def DiscoveryStarts(_self, _args):
    '''How often discovery was started, and the filter last set.'''
    return f'{fake.adapter.discovery_starts} {describe(fake.adapter.discovery_filter)}'


@control
def FailNext(_self, args):
    '''The next call of method args[0] fails with error args[1].'''
    fake.failures[args[0]] = args[1]
    return ''


@control
def SetAdvertisingRoom(_self, args):
    fake.advertising_room = int(args[0])
    return ''


# The host side: what was registered, and clients using it.

@control
def Application(_self, _args):
    '''The registered application's GATT objects, one line each, in a form without paths.'''
    if not fake.application:
        return ''
    objects = fake.application[2]
    uuid_of = {str(path): str(interfaces[GATT_SERVICE].get('UUID'))
               for path, interfaces in objects.items() if GATT_SERVICE in interfaces}
    lines = []
    for interfaces in objects.values():
        for interface, properties in interfaces.items():
            if not interface.startswith('org.bluez.'):
                continue
            shown = dict(properties)
            if 'Service' in shown:
                shown['Service'] = uuid_of.get(str(shown['Service']), 'unknown')
            lines.append(f'{interface} {describe(shown)}')
    return '\n'.join(sorted(lines))


@control
def Advertisement(_self, _args):
    return describe(fake.advertisement[2]) if fake.advertisement else ''


@control
def Registered(_self, _args):
    return f'application={int(bool(fake.application))} advertisement={int(bool(fake.advertisement))}'


@control
def ReleaseAdvertisement(_self, _args):
    '''BlueZ drops the advertisement (as when the adapter goes down) and tells its owner.'''
    owner, path, _ = fake.advertisement
    fake.advertisement = None
    fake.call(owner, path, ADVERTISEMENT, 'Release', '', [])
    return ''


@control
def Subscribe(_self, args):
    device = client(args[0])
    return f'{device.path} {device.subscribe()}'


@control
def Unsubscribe(_self, args):
    client(args[0]).unsubscribe()
    return ''


@control
def Write(_self, args):
    '''args: address, hex bytes, offset, "command" or "request"; returns the error name, if any.'''
    try:
        client(args[0]).write(bytes.fromhex(args[1]), int(args[2]) if len(args) > 2 else 0,
                              args[3] if len(args) > 3 else 'command')
    except dbus.exceptions.DBusException as e:
        return e.get_dbus_name()
    return ''


@control
def Received(_self, args):
    '''Notifications the client got since last asked, one hex line each; "closed" last when the
    host closed the socket.'''
    device = client(args[0])
    lines = [value.hex() for value in device.received()]
    if device.closed_by_host:
        lines.append('closed')
    return '\n'.join(lines)


@control
def Vanish(_self, args):
    '''The client disappears mid-operation: its socket, its connection and its device object go.'''
    device = fake.clients.pop(args[0], None)
    if device and device.path in mockobject.objects:
        device.unsubscribe()
        device.change(DEVICE, Connected=dbus.Boolean(False))
        device.remove()
    return ''


@control
def ClientBurst(_self, args):
    '''args: address, count, seed, longest: the client writes count values of random length.'''
    device = client(args[0])
    rng = random.Random(int(args[2]))
    longest = int(args[3])

    def step():
        if device.path in mockobject.objects and fake.application:
            device.write_no_reply(random_bytes(rng, longest))
    run_burst(int(args[1]), step)
    return ''


# The client side: remote hosts.

@control
def Advertise(_self, args):
    '''args: address, "public" or "random", then the advertisement's fields (see advertised_properties).'''
    advertise(args[0], args[1], args[2:])
    return device_path(args[0])


@control
def AdvertiseMany(_self, args):
    '''args: count, first address byte: count made-up hosts advertise the service once each.'''
    for i in range(int(args[0])):
        advertise(f'{args[1]}:00:00:00:{i >> 8:02X}:{i & 0xFF:02X}', 'random', ['uuid'])
    return ''


@control
def Odd(_self, args):
    '''The device publishes properties of the wrong types (a broken or hostile peer's data).'''
    remote(args[0]).PropertiesChanged(DEVICE, dbus.Dictionary({
        'Name': dbus.Int32(7),
        'UUIDs': dbus.String(SERVICE),
        'ServiceData': dbus.Dictionary({SERVICE: dbus.String('not bytes'), 'x': dbus.Int32(1)}, signature='sv'),
        'Address': dbus.Array([1, 2], signature='y'),
    }, signature='sv'), dbus.Array([], signature='s'))
    return ''


@control
def SetLayout(_self, args):
    remote(args[0]).layout = args[1]
    return ''


@control
def SetConnectDelay(_self, args):
    fake.connect_delay = int(args[0])
    return ''


@control
def Connected(_self, args):
    return 'true' if remote(args[0]).props[DEVICE]['Connected'] else 'false'


@control
def Notify(_self, args):
    remote(args[0]).characteristic(TX).notify(bytes.fromhex(args[1]))
    return ''


@control
def Written(_self, args):
    '''What was written to the remote host's RX since last asked, one hex line each.'''
    rx = remote(args[0]).characteristic(RX)
    if rx is None:
        return ''
    lines = [value.hex() for value in rx.written]
    rx.written = []
    return '\n'.join(lines)


@control
def Drop(_self, args):
    remote(args[0]).drop()
    return ''


@control
def SetMtu(_self, args):
    for node in remote(args[0]).gatt:
        if GATT_CHARACTERISTIC in node.props:
            node.change(GATT_CHARACTERISTIC, MTU=dbus.UInt16(int(args[1])))
    return ''


@control
def HostBurst(_self, args):
    '''args: address, count, seed, longest: the remote host notifies count values of random length.'''
    host = remote(args[0])
    rng = random.Random(int(args[2]))
    longest = int(args[3])

    def step():
        tx = host.characteristic(TX)
        if tx is not None:
            tx.notify(random_bytes(rng, longest))
    run_burst(int(args[1]), step)
    return ''


@control
def Bursting(_self, _args):
    return str(fake.bursts)


def load(mock, parameters):
    global fake  # pylint: disable=global-statement
    fake = Fake(mock)
    if parameters.get('adapter', True):
        fake.adapter = Adapter()
