// Extension of server.js for the GDS configuration view, loaded after gds_directory.js (and
// server_objects.js, whose s=Objects.CallLog shows the log): every call of a GDS Directory method is
// logged as "Gds <Method> <status name>", and QueryApplications can be made to page. The default
// application group (ns=GDS;i=615) names RsaSha256ApplicationCertificateType in its CertificateTypes.
//
// Paging (write the String variable s=GdsAdmin.QueryPaging in the server's own namespace):
//   ""         the directory's own answer (all records, next record id 0)
//   "page1"    one record per call; the next record id is the index of the next record, 0 at the end
//   "endless"  every call returns the first record and a new next record id (start + 1)
//   "repeat"   the next record id repeats the starting record id (1 for a start of 0)
//   "fail"     every call answers BadInternalError
"use strict";

const { Variant, DataType, VariantArrayType, StatusCodes, NodeId } = require("node-opcua");
const files = require("./file_objects");

const GDS_URI = "http://opcfoundation.org/UA/GDS/";
const DIRECTORY = 141;
const METHODS = {
    FindApplications: 15,
    RegisterApplication: 18,
    UnregisterApplication: 21,
    QueryApplications: 868,
    StartSigningRequest: 79,
    FinishRequest: 85,
    GetTrustList: 197,
    GetCertificateStatus: 222,
    GetCertificateGroups: 369,
};

function statusName(answer) {
    const code = answer && answer.statusCode;
    return code && code.name ? code.name : String(code);
}

function install(server) {
    const addressSpace = server.engine.addressSpace;
    const gds = addressSpace.getNamespaceIndex(GDS_URI);
    if (gds < 0) throw new Error("GDS namespace not loaded (gds_directory.js first)");
    const gdsNode = (id) => new NodeId(NodeId.NodeIdType.NUMERIC, id, gds);
    const directory = addressSpace.findNode(gdsNode(DIRECTORY));

    // The default application group names its certificate type.
    const defaultGroup = addressSpace.findNode(gdsNode(615));
    const types = defaultGroup && defaultGroup.getChildByName("CertificateTypes");
    if (types) {
        types.setValueFromSource(new Variant({
            dataType: DataType.NodeId, arrayType: VariantArrayType.Array, value: [new NodeId(NodeId.NodeIdType.NUMERIC, 12560, 0)],
        }));
    }

    let paging = "";
    addressSpace.getOwnNamespace().addVariable({
        organizedBy: addressSpace.rootFolder.objects,
        browseName: "GdsAdminQueryPaging",
        nodeId: "s=GdsAdmin.QueryPaging",
        dataType: "String",
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new Variant({ dataType: DataType.String, value: paging }),
            set: (variant) => {
                const text = String(variant.value || "");
                if (!["", "page1", "endless", "repeat", "fail"].includes(text)) return StatusCodes.BadInvalidArgument;
                paging = text;
                return StatusCodes.Good;
            },
        },
    });

    // The directory's QueryApplications with changed inputs; resolves to its answer.
    const callOriginal = (original, self, inputs, context) => new Promise((resolve) => {
        original.call(self, inputs, context, (err, answer) => resolve(err ? { statusCode: StatusCodes.BadInternalError } : answer));
    });
    const withStart = (inputs, start, max) => inputs.map((v, i) => {
        if (i === 0) return new Variant({ dataType: DataType.UInt32, value: start });
        if (i === 1) return new Variant({ dataType: DataType.UInt32, value: max });
        return v;
    });
    const records = (answer) => (answer.outputArguments && answer.outputArguments[2] ? answer.outputArguments[2].value || [] : []);
    const nextId = (answer, value) => {
        answer.outputArguments[1] = { dataType: DataType.UInt32, value };
        return answer;
    };
    async function paged(original, self, inputs, context) {
        const start = inputs[0].value;
        if (paging === "fail") return { statusCode: StatusCodes.BadInternalError };
        if (paging === "page1") {
            const answer = await callOriginal(original, self, withStart(inputs, start, 1), context);
            if (answer.statusCode !== StatusCodes.Good) return answer;
            const more = await callOriginal(original, self, withStart(inputs, start + 1, 1), context);
            return nextId(answer, records(more).length > 0 ? start + 1 : 0);
        }
        const answer = await callOriginal(original, self, withStart(inputs, 0, 1), context);
        if (answer.statusCode !== StatusCodes.Good) return answer;
        if (paging === "endless") return nextId(answer, start + 1);
        return nextId(answer, start === 0 ? 1 : start);
    }

    for (const [name, id] of Object.entries(METHODS)) {
        const nodes = [addressSpace.findNode(gdsNode(id)), directory.getMethodByName(name, gds)]
            .filter((n, i, all) => n && all.findIndex((o) => o && o.nodeId.toString() === n.nodeId.toString()) === i);
        for (const node of nodes) {
            const original = node._asyncExecutionFunction;
            if (typeof original !== "function") continue;
            node.bindMethod(function (inputs, context, callback) {
                const done = (answer) => {
                    files.log(`Gds ${name} ${statusName(answer)}`);
                    callback(null, answer);
                };
                if (name === "QueryApplications" && paging) {
                    paged(original, this, inputs, context).then(done, () => done({ statusCode: StatusCodes.BadInternalError }));
                    return;
                }
                original.call(this, inputs, context, (err, answer) => done(err ? { statusCode: StatusCodes.BadInternalError } : answer));
            });
        }
    }
}

module.exports = { install };
