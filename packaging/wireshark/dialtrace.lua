-- Wireshark dissector for the transmitters' ASCII protocol, as dialtrace captures it
-- (pcapng, link type USER0 = 147). A request is "$", two address digits, a two-letter
-- command, its argument, two hex digits of exclusive-or checksum and CR; a reply is "*",
-- the address, the data, the checksum and CR. A reply is paired with the last request to its
-- address on the same port.
--
-- Load it with: wireshark -X lua_script:dialtrace.lua capture.pcapng
-- or copy it into ~/.local/lib/wireshark/plugins/ (see the README).

local proto = Proto("dialtrace", "dialtrace transmitter protocol")

local fields = {
    start = ProtoField.string("dialtrace.start", "Start character"),
    request = ProtoField.bool("dialtrace.request", "Request"),
    address = ProtoField.string("dialtrace.address", "Address"),
    command = ProtoField.string("dialtrace.command", "Command"),
    data = ProtoField.string("dialtrace.data", "Data"),
    checksum = ProtoField.string("dialtrace.checksum", "Checksum"),
    checksum_ok = ProtoField.bool("dialtrace.checksum_ok", "Checksum good"),
    checksum_expected = ProtoField.string("dialtrace.checksum_expected", "Checksum expected"),
    ["end"] = ProtoField.string("dialtrace.end", "End"),
    response_in = ProtoField.framenum("dialtrace.response_in", "Reply in frame", base.NONE,
                                      frametype.RESPONSE),
    request_in = ProtoField.framenum("dialtrace.request_in", "Request in frame", base.NONE,
                                     frametype.REQUEST),
    response_time = ProtoField.relative_time("dialtrace.response_time", "Response time"),
    noise = ProtoField.bytes("dialtrace.noise", "Bytes before the start character"),
    trailing = ProtoField.bytes("dialtrace.trailing", "Bytes after the end"),
}
proto.fields = {
    fields.start, fields.request, fields.address, fields.command, fields.data, fields.checksum,
    fields.checksum_ok, fields.checksum_expected, fields["end"], fields.response_in,
    fields.request_in, fields.response_time, fields.noise, fields.trailing,
}

local ef_bad_checksum = ProtoExpert.new("dialtrace.checksum_bad", "Bad checksum",
                                        expert.group.CHECKSUM, expert.severity.WARN)
local ef_incomplete = ProtoExpert.new("dialtrace.incomplete", "Frame without checksum or CR",
                                      expert.group.MALFORMED, expert.severity.WARN)
local ef_unanswered = ProtoExpert.new("dialtrace.unanswered", "Request without a reply",
                                      expert.group.SEQUENCE, expert.severity.NOTE)
proto.experts = { ef_bad_checksum, ef_incomplete, ef_unanswered }

local interface_id = Field.new("frame.interface_id")

-- Pairs found on the first pass, by frame number: a request's reply, a reply's request, and
-- the request time for the response time.
local reply_of = {}
local request_of = {}
local time_of = {}
-- Per port and address: the last request still waiting for its reply. By address too, as
-- tshark's first pass (-2) sees no frame fields and so no port, and a reply that comes late,
-- after the next request went out, still belongs to its own.
local pending = {}

function proto.init()
    reply_of, request_of, time_of, pending = {}, {}, {}, {}
end

local function xor_checksum(text)
    local x = 0
    for i = 1, #text do
        x = bit.bxor(x, text:byte(i))
    end
    return string.format("%02X", x)
end

function proto.dissector(tvb, pinfo, tree)
    local len = tvb:len()
    if len == 0 then return 0 end
    local bytes = tvb:raw()
    local first = bytes:find("[%$%*]")
    if not first then return 0 end
    pinfo.cols.protocol = "dialtrace"
    local subtree = tree:add(proto, tvb(), "dialtrace")
    if first > 1 then subtree:add(fields.noise, tvb(0, first - 1)) end

    local is_request = bytes:sub(first, first) == "$"
    local cr = bytes:find("\r", first + 1, true)
    local body_end = cr and (cr - 1) or len -- last byte of address, payload and checksum
    local body_start = first + 1
    local body = bytes:sub(body_start, body_end)
    local complete = cr ~= nil and #body >= 4

    subtree:add(fields.start, tvb(first - 1, 1))
    subtree:add(fields.request, tvb(first - 1, 1), is_request)

    local run_len = complete and (#body - 2) or #body
    local address_len = math.min(2, run_len)
    local address = body:sub(1, address_len)
    if address_len > 0 then subtree:add(fields.address, tvb(body_start - 1, address_len)) end
    local offset = body_start - 1 + address_len -- 0-based offset into tvb
    local rest = run_len - address_len
    local command = ""
    if is_request and rest > 0 then
        local command_len = math.min(2, rest)
        command = body:sub(address_len + 1, address_len + command_len)
        subtree:add(fields.command, tvb(offset, command_len))
        offset = offset + command_len
        rest = rest - command_len
    end
    local data = ""
    if rest > 0 then
        data = body:sub(run_len - rest + 1, run_len)
        subtree:add(fields.data, tvb(offset, rest))
        offset = offset + rest
    else
        subtree:add(fields.data, ""):set_generated()
    end

    local checksum_ok = false
    if complete then
        local expected = xor_checksum(body:sub(1, run_len))
        local given = body:sub(run_len + 1, run_len + 2)
        checksum_ok = expected == given
        subtree:add(fields.checksum, tvb(offset, 2))
        local status = subtree:add(fields.checksum_ok, tvb(offset, 2), checksum_ok)
        status:set_generated()
        if not checksum_ok then
            subtree:add(fields.checksum_expected, expected):set_generated()
            status:add_proto_expert_info(ef_bad_checksum)
        end
        offset = offset + 2
    else
        subtree:add_proto_expert_info(ef_incomplete)
    end
    if cr then
        subtree:add(fields["end"], tvb(cr - 1, 1))
        if cr < len then subtree:add(fields.trailing, tvb(cr, len - cr)) end
    end

    -- Pairing, decided once on the first pass and read back on every later one.
    local number = pinfo.number
    if not pinfo.visited then
        local iface = interface_id()
        local key = (iface and tostring(iface.value) or "") .. "/" .. address
        if is_request then
            pending[key] = number
            time_of[number] = pinfo.abs_ts
        else
            local req = pending[key]
            if req then
                pending[key] = nil
                request_of[number] = req
                reply_of[req] = number
                time_of[number] = pinfo.abs_ts - time_of[req]
            end
        end
    end

    if is_request then
        pinfo.cols.info = string.format("Request %s %s%s", address, command,
                                        data ~= "" and (" " .. data) or "")
        local reply = reply_of[number]
        if reply then
            subtree:add(fields.response_in, reply):set_generated()
        elseif pinfo.visited then
            -- Only once every frame has been seen can a reply be known to be missing.
            subtree:add_proto_expert_info(ef_unanswered)
        end
    else
        pinfo.cols.info = string.format("Reply %s %s", address, data)
        local req = request_of[number]
        if req then
            subtree:add(fields.request_in, req):set_generated()
            -- abs_ts is a double, which at today's epoch seconds is off by up to a quarter of a
            -- microsecond: the time is rounded to the microsecond the captures are written in.
            local microseconds = math.floor(time_of[number] * 1e6 + 0.5)
            local seconds = math.floor(microseconds / 1e6)
            subtree:add(fields.response_time,
                        NSTime(seconds, (microseconds - seconds * 1e6) * 1000)):set_generated()
        end
    end
    if complete and not checksum_ok then
        pinfo.cols.info:append(" [bad checksum]")
    end
    return len
end

local encaps = wtap_encaps or wtap
DissectorTable.get("wtap_encap"):add(encaps.USER0, proto)
