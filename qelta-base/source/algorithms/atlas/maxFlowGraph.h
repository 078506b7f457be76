// A capacitated graph with a source and a sink terminal and its minimum cut, by augmenting paths
// between two search trees that grow from the terminals (Boykov-Kolmogorov). The boundary
// optimisation of the charts relabels faces by the side each node ends on.
// Use: Clear, Reset(n, m, k), AddNode n times, AddEdge / SetTerminalWeights, ComputeMaxFlow,
// IsSourceSide. Ids passed in are the ones AddNode and AddEdge handed out. Nothing throws:
// Reset answers false and AddEdge E_OUTOFMEMORY when memory runs out.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/hresult.h"
#include "platform/largeBlocks.h"

namespace Charting {

class CMaxFlowGraph {
public:
    void Clear();
    // n fresh nodes, room for 2 x (m, or n x arcsPerNode when m is 0) arcs.
    bool Reset(int nodeCount, int arcCount, int arcsPerNode);
    int AddNode();
    int AddNodeWithWeights(float sourceCapacity, float sinkCapacity);
    // Arc from -> to with capacity, and its reverse arc with reverseCapacity.
    HRESULT AddEdge(int from, int to, float capacity, float reverseCapacity);
    // Replaces the node's terminal capacity by source - sink; min(source, sink) is flow that
    // passes the node straight from terminal to terminal.
    HRESULT SetTerminalWeights(int node, float sourceCapacity, float sinkCapacity);
    HRESULT ComputeMaxFlow(float& flow);
    // Source tree nodes; free and sink tree nodes lie on the sink side.
    bool IsSourceSide(int node) const;
    // A flow found before, given back to a graph of the same arcs (and more or fewer nodes):
    // ComputeMaxFlow goes on from the residual capacities the graph holds. Flow(arc) is what the
    // arc carries (its capacity less its residual); SetFlow makes the arc carry `flow` and its
    // reverse -flow. The residual terminal capacity is as SetTerminalWeights describes, less the
    // flow through it.
    float Flow(int arc) const;
    void SetFlow(int arc, float flow);
    float ResidualTerminal(int node) const;
    void SetResidualTerminal(int node, float residual);
    void ResetFlow();
    bool HasTerminalOrigin(int node) const;

private:
    static constexpr int kSourceParent = -11;
    static constexpr int kSinkParent = -10;
    static constexpr int kNoParent = -20;

    struct Node {
        float initialTerminal = 0;
        float residualTerminal = 0;
        int parent = kNoParent;
        int parentArc = kNoParent;
        int tree = 0; // 0 free, 1 source tree, 2 sink tree
        int distance = 0;
        // the adoption stage in which the node's parents were last seen to reach a terminal
        std::uint32_t reachedInStage = 0;
    };
    struct Arc {
        float initialCapacity;
        float residualCapacity;
        int tail;
        int head;
    };

    // A first-in first-out list of nodes that also takes nodes at its front.
    class NodeQueue {
    public:
        bool empty() const { return m_size == 0; }
        void clear()
        {
            m_head = 0;
            m_size = 0;
        }
        int front() const { return m_items[m_head]; }
        void pop_front()
        {
            m_head = (m_head + 1) & (m_items.size() - 1);
            --m_size;
        }
        void push_back(int node)
        {
            if (m_size == m_items.size())
                grow();
            m_items[(m_head + m_size) & (m_items.size() - 1)] = node;
            ++m_size;
        }
        void push_front(int node)
        {
            if (m_size == m_items.size())
                grow();
            m_head = (m_head + m_items.size() - 1) & (m_items.size() - 1);
            m_items[m_head] = node;
            ++m_size;
        }

    private:
        void grow();
        std::vector<int> m_items; // a power of two long
        std::size_t m_head = 0, m_size = 0;
    };

    bool grow();
    void buildPath(int sourceSide, int sinkSide, int joiningArc);
    void augment();
    void makeOrphan(int node);
    void adopt();
    // Follows parents from the node; true when the chain ends at a terminal.
    bool reachesTerminal(int node) const;
    // reachesTerminal within one adoption stage: a chain seen to reach a terminal stays whole
    // until the stage ends (only children of orphans lose their parents, and such a chain holds
    // no orphan), so every node on it is marked and a later walk stops at the first mark.
    bool reachesTerminalInStage(int node);
    // The arcs leaving each node, in the order they were added, laid out node by node (their
    // heads, residual capacities and the places of their reverse arcs side by side), so that the
    // search reads a node's arcs from one stretch of memory; the residual capacities are copied
    // in from the arc list and, after the flow, back.
    void ListArcsByNode();
    void ReturnResiduals();

    int m_nodeCounter = 0;
    float m_flow = 0;
    int m_pathSource = -1, m_pathSink = -1;
    std::vector<int> m_path;
    NodeQueue m_active;
    NodeQueue m_orphans;
    platform::LargeVector<Node> m_nodes;
    platform::LargeVector<Arc> m_arcs;
    // While the flow is computed, node i's arcs are the places m_arcStarts[i] up to
    // m_arcStarts[i + 1] of the three lists below; m_placeOf[arc] is the place of an arc added.
    // Paths and parent arcs hold places.
    platform::LargeVector<int> m_arcStarts;
    platform::LargeVector<int> m_headAt;
    platform::LargeVector<float> m_residualAt;
    platform::LargeVector<int> m_reverseAt;
    platform::LargeVector<int> m_placeOf;
    std::uint32_t m_stage = 0;
    int m_arcsPerNode = 0;
};

} // namespace Charting
