package lm.solr;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.Properties;
import java.util.concurrent.CountDownLatch;
import java.util.stream.Stream;

import org.apache.solr.client.api.util.SolrVersion;
import org.apache.solr.embedded.JettyConfig;
import org.apache.solr.embedded.JettySolrRunner;

/**
 * Starts one unmodified Solr node, standalone (no ZooKeeper), on 127.0.0.1 with a Solr home made
 * in a given folder from our configset, so that tests and benchmarks can run the engine against
 * real Solr the way they run it against lm-indexd.
 *
 * <pre>
 *   lm-solr --home DIR [--port N] [--conf DIR] [--solr-xml FILE] [--shards-allow HOST:PORT,...]
 * </pre>
 *
 * Prints the Solr version, then "listening on http://127.0.0.1:PORT/solr" once requests are
 * served (the line lm-indexd prints). SIGTERM stops the node through the shutdown hook.
 */
public final class Main {
  private static final String CONFIGSET = "lm";

  private Main() {}

  private static final class Options {
    Path home;
    int port = 0;
    Path conf = Paths.get("conf");
    Path solrXml;
    String shardsAllow = "";
  }

  public static void main(String[] args) {
    int rc;
    try {
      rc = run(args);
    } catch (Exception e) {
      System.err.println("lm-solr: " + e);
      rc = 1;
    }
    if (rc != 0) System.exit(rc);
  }

  private static int run(String[] args) throws Exception {
    Options o = parse(args);
    if (o == null) {
      System.err.println(
          "usage: lm-solr --home DIR [--port N] [--conf DIR] [--solr-xml FILE] [--shards-allow HOST:PORT,...]");
      return 2;
    }
    prepareHome(o);
    configureNode(o);
    JettyConfig config =
        JettyConfig.builder().setPort(o.port).setContext("/solr").stopAtShutdown(false).build();
    JettySolrRunner node = new JettySolrRunner(o.home.toString(), new Properties(), config);
    CountDownLatch stopped = new CountDownLatch(1);
    Runtime.getRuntime().addShutdownHook(new Thread(() -> stop(node, stopped), "lm-solr-stop"));
    node.start();
    // A node whose solr.xml or home is unusable still starts Jetty; it serves nothing.
    if (node.getCoreContainer() == null) {
      System.err.println("lm-solr: Solr did not start in " + o.home);
      node.stop();
      return 1;
    }
    System.out.println("Solr " + SolrVersion.LATEST_STRING);
    System.out.println("listening on http://127.0.0.1:" + node.getLocalPort() + "/solr");
    System.out.flush();
    stopped.await();
    return 0;
  }

  private static void stop(JettySolrRunner node, CountDownLatch stopped) {
    try {
      node.stop();
    } catch (Exception e) {
      System.err.println("lm-solr: stop: " + e);
    } finally {
      stopped.countDown();
    }
  }

  private static Options parse(String[] args) {
    Options o = new Options();
    for (int i = 0; i < args.length; i++) {
      if (i + 1 >= args.length) return null;
      String v = args[++i];
      switch (args[i - 1]) {
        case "--home" -> o.home = Paths.get(v);
        case "--port" -> o.port = parsePort(v);
        case "--conf" -> o.conf = Paths.get(v);
        case "--solr-xml" -> o.solrXml = Paths.get(v);
        case "--shards-allow" -> o.shardsAllow = v;
        default -> {
          return null;
        }
      }
      if (o.port < 0) return null;
    }
    if (o.home == null) return null;
    if (o.solrXml == null) o.solrXml = o.conf.resolveSibling("solr.xml");
    return o;
  }

  private static int parsePort(String v) {
    try {
      int p = Integer.parseInt(v);
      return p >= 0 && p <= 65535 ? p : -1;
    } catch (NumberFormatException e) {
      return -1;
    }
  }

  // The home holds solr.xml and the configset; cores created with configSet=lm share it.
  private static void prepareHome(Options o) throws IOException {
    Path sets = o.home.resolve("configsets").resolve(CONFIGSET).resolve("conf");
    Files.createDirectories(sets);
    copyTree(o.conf, sets);
    Files.copy(o.solrXml, o.home.resolve("solr.xml"), StandardCopyOption.REPLACE_EXISTING);
  }

  private static void copyTree(Path from, Path to) throws IOException {
    List<Path> files = new ArrayList<>();
    try (Stream<Path> s = Files.walk(from)) {
      s.forEach(files::add);
    }
    for (Path p : files) {
      Path target = to.resolve(from.relativize(p).toString());
      if (Files.isDirectory(p)) {
        Files.createDirectories(target);
      } else {
        Files.copy(p, target, StandardCopyOption.REPLACE_EXISTING);
      }
    }
  }

  // The engine deletes by GET with stream.body, which Solr 9 only takes when the node allows it;
  // the other servers a select may name in shards must be listed, this node included.
  private static void configureNode(Options o) {
    System.setProperty("solr.enableStreamBody", "true");
    System.setProperty("solr.solr.home", o.home.toString());
    System.setProperty("solr.log.dir", o.home.resolve("logs").toString());
    StringBuilder allow = new StringBuilder();
    if (o.port != 0) allow.append("127.0.0.1:").append(o.port);
    for (String h : o.shardsAllow.split(",")) {
      if (h.isBlank()) continue;
      if (allow.length() > 0) allow.append(',');
      allow.append(h.trim());
    }
    System.setProperty("solr.allowUrls", allow.toString());
  }
}
